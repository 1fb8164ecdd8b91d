/*
 * Tests the chunked encrypted file format. A file is a 32-byte header (the magic "ZRF1", a u32
 * little-endian chunk size, a u64 little-endian plaintext length and a 16-byte nonce prefix)
 * followed by each chunk sealed with XChaCha, which adds a 16-byte tag. Each chunk's nonce is the
 * prefix followed by the chunk index. encrypt_file and encrypt_into write the format,
 * decrypt_range decrypts only the chunks a byte range touches, and encrypted_plaintext_len reads
 * the length from the header. The tests compare the writer's output with a file assembled by hand,
 * then damage headers, bits, chunk order and sizes to pin which StorageError each failure yields.
 */
#include "storage/chunked_file.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <string>

#include "common/posix_file.hpp"
#include "crypto/primitives.hpp"
#include "crypto/sha256.hpp"
#include "support/bytes.hpp"
#include "support/temp_dir.hpp"

namespace ferrolanth {
namespace {

using test::counting_key;
using test::pattern_bytes;
using test::read_bytes;
using test::TempDir;
using test::write_bytes;

constexpr std::uint64_t kMiB = 1u << 20;

// Lowest byte first: le(kMiB, 4) gives the bytes 00 00 10 00.
std::string le(std::uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
  return out;
}

// Chunk i's nonce built from the format's description: prefix, then i as u64 big-endian.
std::string nonce_for(std::string_view prefix, std::uint64_t i) {
  // With a 16-byte prefix, the nonce is 24 bytes. For chunk 1 it is the prefix, seven zero bytes,
  // then 01.
  std::string nonce(prefix);
  for (int b = 7; b >= 0; --b) nonce.push_back(static_cast<char>(i >> (8 * b)));
  return nonce;
}

NonceView view_of(const std::string& nonce) {
  // Assumes the string is exactly kNonceSize bytes long, as nonce_for builds it.
  return NonceView(reinterpret_cast<const std::uint8_t*>(nonce.data()), kNonceSize);
}

// A chunked file made by hand from the format's tables, independently of encrypt_file.
std::string build_by_hand(const Key32& key, std::string_view plain, std::uint32_t chunk_size, std::string_view prefix) {
  // 4 + 4 + 8 + 16 bytes make the 32-byte header that every offset below starts from.
  std::string file = "ZRF1" + le(chunk_size, 4) + le(plain.size(), 8) + std::string(prefix);
  // Empty plaintext gives no chunk. With 1000 bytes at chunk size 7, chunks run while i*7 < 1000,
  // which gives 143 chunks, the last holding 6 bytes.
  for (std::uint64_t i = 0; i * chunk_size < plain.size(); ++i) {
    const std::string_view part = plain.substr(i * chunk_size, chunk_size);
    // Each sealed chunk is its plaintext plus the tag, with empty associated data.
    std::string sealed(part.size() + kTagSize, '\0');
    EXPECT_TRUE(xchacha_encrypt(key, view_of(nonce_for(prefix, i)), "", part, sealed));
    file += sealed;
  }
  return file;
}

// Holds a temporary folder and a fixed key shared by each helper call in a test.
class ChunkedFile : public ::testing::Test {
 protected:
  // Encrypts `plain` from a source file and gives the encrypted file's path.
  std::filesystem::path encrypt(std::string_view plain, std::string_view name = "object.enc") {
    write_bytes(dir_ / "source", plain);
    auto written = encrypt_file(key_, dir_ / "source", dir_ / name);
    EXPECT_TRUE(written.has_value());
    // The fields are checked only when the write succeeded, so a failure shows as one expectation
    // rather than an access to an empty result.
    if (written) {
      EXPECT_EQ(written->plaintext_len, plain.size());
      EXPECT_EQ(written->sha256_hex, sha256_hex(plain));
    }
    return dir_ / name;
  }

  std::expected<std::string, StorageError> range(const std::filesystem::path& path, std::uint64_t start,
                                                 std::uint64_t end, const Key32* key = nullptr) {
    // A null key means the fixture's key; one test passes another key to show that authentication
    // fails.
    return decrypt_range(key ? *key : key_, path, start, end);
  }

  TempDir dir_;
  Key32 key_ = counting_key(11);
};

TEST_F(ChunkedFile, EmptySourceIsTheHeaderAlone) {
  const auto path = encrypt("");
  const std::string file = read_bytes(path);
  // An empty source gives the header alone, with no chunk, not even an empty one.
  ASSERT_EQ(file.size(), 32u);
  EXPECT_EQ(file.substr(0, 16), "ZRF1" + le(kMiB, 4) + le(0, 8));
  EXPECT_EQ(encrypted_plaintext_len(path), 0u);
  EXPECT_EQ(range(path, 0, 100), "");
  // A start past the end, or after the end value, gives an empty result rather than an error.
  EXPECT_EQ(range(path, 5, 1), "");
}

TEST_F(ChunkedFile, ChunkBoundariesAroundOneMebibyte) {
  struct Case {
    std::uint64_t plain_len, file_len;
  };
  // Size is 32 plus, per chunk, its bytes plus 16. kMiB + 1 makes two chunks: kMiB + 16 and 1 +
  // 16.
  const Case cases[] = {
      {kMiB - 1, 32 + kMiB - 1 + 16},
      {kMiB, 32 + kMiB + 16},
      {kMiB + 1, 32 + kMiB + 16 + 1 + 16},
      {2 * kMiB, 32 + 2 * (kMiB + 16)},
  };
  for (const Case& c : cases) {
    const std::string plain = pattern_bytes(c.plain_len, c.plain_len);
    const auto path = encrypt(plain);
    EXPECT_EQ(std::filesystem::file_size(path), c.file_len) << c.plain_len;
    EXPECT_EQ(range(path, 0, c.plain_len), plain) << c.plain_len;
    EXPECT_EQ(encrypted_plaintext_len(path), c.plain_len);
  }
}

TEST_F(ChunkedFile, RangesAreCutAtTheEnd) {
  const std::string plain = pattern_bytes(kMiB + 1000);
  const auto path = encrypt(plain);
  struct Case {
    std::uint64_t start, end;
    std::string expected;
  };
  // The end is clipped to the plaintext length. A start at or past the length, or a start not
  // before the end, gives an empty result.
  const Case cases[] = {
      {0, plain.size(), plain},
      {kMiB - 1, kMiB + 1, plain.substr(kMiB - 1, 2)},
      {kMiB, kMiB + 1, plain.substr(kMiB, 1)},
      {10, 20, plain.substr(10, 10)},
      {kMiB + 990, UINT64_MAX, plain.substr(kMiB + 990)},
      {0, UINT64_MAX, plain},
      {plain.size(), UINT64_MAX, ""},
      {plain.size() + 5, plain.size() + 10, ""},
      {500, 500, ""},
      {600, 500, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(range(path, c.start, c.end), c.expected) << c.start << ".." << c.end;
  }
}

// Short results are where a string's small-buffer growth differs from the length asked for:
// every length from 0 to 64, at starts on both sides of a chunk boundary, is exactly its bytes.
TEST_F(ChunkedFile, ShortRangesAroundAChunkBoundaryAreExact) {
  const std::string plain = pattern_bytes(kMiB + 200, 5);
  const auto path = encrypt(plain);
  // The starts lie inside chunk 0, a few bytes before the boundary, on the last byte of chunk 0,
  // exactly on the boundary, and just after it.
  for (std::uint64_t start : {std::uint64_t{0}, kMiB - 40, kMiB - 1, kMiB, kMiB + 3}) {
    for (std::uint64_t length = 0; length <= 64; ++length) {
      auto got = range(path, start, start + length);
      ASSERT_TRUE(got.has_value()) << start << "+" << length;
      ASSERT_EQ(*got, plain.substr(start, length)) << start << "+" << length;
    }
  }
  // Whole files of those lengths, read with an open end.
  for (std::size_t length = 0; length <= 64; ++length) {
    const std::string small = pattern_bytes(length, 9);
    EXPECT_EQ(range(encrypt(small, "small.enc"), 0, UINT64_MAX), small) << length;
  }
}

TEST_F(ChunkedFile, RangeReadsOnlyTheChunksThatCoverIt) {
  const std::string plain = pattern_bytes(3 * kMiB);
  const auto path = encrypt(plain);
  // Damage chunk 2: ranges within chunks 0 and 1 never look at it.
  std::string file = read_bytes(path);
  // 32 + 2 × (kMiB + 16) is where chunk 2 begins, and 100 bytes in lies inside its ciphertext.
  file[32 + 2 * (kMiB + 16) + 100] ^= 1;
  write_bytes(path, file);
  EXPECT_EQ(range(path, kMiB - 1, kMiB + 1), plain.substr(kMiB - 1, 2));
  // The end is exclusive, so 2 MiB still stops within chunk 1.
  EXPECT_EQ(range(path, 0, 2 * kMiB), plain.substr(0, 2 * kMiB));
  // This range reaches one byte into chunk 2, so the damage is found.
  EXPECT_EQ(range(path, 2 * kMiB - 1, 2 * kMiB + 1), std::unexpected(StorageError::DecryptFailed));
}

TEST_F(ChunkedFile, LongRangesReadBackExactly) {
  const std::string plain = pattern_bytes(5 * kMiB + 3, 21);
  const auto path = encrypt(plain);
  for (auto [s, e] : {std::pair<std::uint64_t, std::uint64_t>{0, plain.size()}, {1, plain.size() - 1},
                      {2 * kMiB - 5, 4 * kMiB + 5}, {kMiB, 3 * kMiB}, {5 * kMiB - 1, 5 * kMiB + 3}}) {
    EXPECT_EQ(range(path, s, e), plain.substr(s, e - s)) << s << ".." << e;
  }
}

TEST_F(ChunkedFile, FirstFailingChunkGivesTheError) {
  const std::string plain = pattern_bytes(4 * kMiB, 8);
  const std::string good = read_bytes(encrypt(plain));
  std::string damaged = good;
  // Byte 39 lies 7 bytes into chunk 0's ciphertext.
  damaged[32 + 7] ^= 1;  // chunk 0
  // Cut inside the last chunk as well: chunk 0 still fails first, by authentication.
  write_bytes(dir_ / "both", damaged.substr(0, damaged.size() - 10));
  EXPECT_EQ(range(dir_ / "both", 0, UINT64_MAX), std::unexpected(StorageError::DecryptFailed));
  write_bytes(dir_ / "cut", good.substr(0, good.size() - 10));
  // A truncated last chunk reads short, which is an Io error rather than a failed decryption.
  EXPECT_EQ(range(dir_ / "cut", 0, UINT64_MAX), std::unexpected(StorageError::Io));
  // A range that stops before the last chunk never reads the cut bytes.
  EXPECT_EQ(range(dir_ / "cut", 0, 3 * kMiB), plain.substr(0, 3 * kMiB));
  std::string last_damaged = good;
  // 20 bytes from the end is 4 bytes before the last tag, inside chunk 3's ciphertext.
  last_damaged[good.size() - 20] ^= 1;  // chunk 3
  write_bytes(dir_ / "last", last_damaged);
  EXPECT_EQ(range(dir_ / "last", 0, UINT64_MAX), std::unexpected(StorageError::DecryptFailed));
  // Ranges that stop before chunk 3 never touch the damage.
  EXPECT_EQ(range(dir_ / "last", 10, 3 * kMiB), plain.substr(10, 3 * kMiB - 10));
}

TEST_F(ChunkedFile, SameSourceTwiceGivesDifferentFilesWithTheSamePlaintext) {
  const std::string plain = pattern_bytes(5000);
  const std::string a = read_bytes(encrypt(plain, "a.enc"));
  const std::string b = read_bytes(encrypt(plain, "b.enc"));
  // Bytes 16 to 31 are the nonce prefix, which differs between two writes of the same source, so
  // their chunk nonces differ.
  EXPECT_NE(a.substr(16, 16), b.substr(16, 16));
  EXPECT_NE(a, b);
  EXPECT_EQ(range(dir_ / "a.enc", 0, 5000), plain);
  EXPECT_EQ(range(dir_ / "b.enc", 0, 5000), plain);
}

TEST_F(ChunkedFile, WriterOutputMatchesTheFormatByHand) {
  const std::string plain = pattern_bytes(kMiB + 77);
  const std::string file = read_bytes(encrypt(plain));
  const std::string prefix = file.substr(16, 16);
  // The hand build reuses the writer's own prefix, so every other byte must match exactly.
  EXPECT_EQ(file, build_by_hand(key_, plain, kChunkSize, prefix));
}

TEST_F(ChunkedFile, ChunksSealedOnSeveralThreadsMakeTheSameFileAsOneThread) {
  // Sizes around the boundaries and past the number of buffers in flight, so that chunks are
  // written out of order; both ways the file is the format built by hand, byte for byte.
  for (const SealThreads threads : {SealThreads::Several, SealThreads::One}) {
    // 7 MiB + 5 gives eight chunks, the last of 5 bytes.
    for (const std::uint64_t size : {std::uint64_t{0}, std::uint64_t{1}, kMiB, kMiB + 1, 3 * kMiB - 1, 7 * kMiB + 5}) {
      SCOPED_TRACE(std::to_string(size) + (threads == SealThreads::One ? " on one thread" : " on several"));
      const std::string plain = pattern_bytes(size, size + 1);
      write_bytes(dir_ / "source", plain);
      const auto written = encrypt_file(key_, dir_ / "source", dir_ / "object.enc", threads);
      ASSERT_TRUE(written.has_value());
      EXPECT_EQ(written->plaintext_len, size);
      EXPECT_EQ(written->sha256_hex, sha256_hex(plain));
      const std::string file = read_bytes(dir_ / "object.enc");
      ASSERT_GE(file.size(), 32u);
      // EXPECT_TRUE reports a mismatch without printing both multi-megabyte strings, as EXPECT_EQ
      // would.
      EXPECT_TRUE(file == build_by_hand(key_, plain, kChunkSize, file.substr(16, 16)));
      EXPECT_EQ(encrypted_plaintext_len(dir_ / "object.enc"), size);
      EXPECT_TRUE(range(dir_ / "object.enc", 0, UINT64_MAX) == plain);
    }
  }
}

TEST_F(ChunkedFile, ReadersAcceptAFileBuiltByHand) {
  // A foreign chunk size exercises the readers' arithmetic beyond what the writer produces.
  const std::string plain = pattern_bytes(1000, 3);
  const std::string prefix = "0123456789abcdef";
  // Chunk size 7 gives 143 chunks, 100 gives ten full chunks, 1000 gives exactly one, and 1001
  // gives one chunk larger than its data.
  for (std::uint32_t chunk_size : {kChunkSize, 100u, 7u, 1000u, 1001u}) {
    const auto path = dir_ / ("hand-" + std::to_string(chunk_size));
    write_bytes(path, build_by_hand(key_, plain, chunk_size, prefix));

    auto fd = open_fd(path, O_RDONLY);
    ASSERT_TRUE(fd.has_value());
    auto header = read_file_header(fd->get());
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(header->chunk_size, chunk_size);
    EXPECT_EQ(header->plaintext_len, 1000u);
    EXPECT_EQ(std::string(header->nonce_prefix.begin(), header->nonce_prefix.end()), prefix);

    EXPECT_EQ(range(path, 0, 1000), plain) << chunk_size;
    // 99..301 starts at the last byte of chunk 0 at size 100 and spans several chunks at size 7.
    EXPECT_EQ(range(path, 99, 301), plain.substr(99, 202)) << chunk_size;
    // An end past the length is cut at 1000.
    EXPECT_EQ(range(path, 999, 5000), plain.substr(999)) << chunk_size;
  }
}

TEST_F(ChunkedFile, HeaderErrorsAreTheSpecifiedOnes) {
  const std::string good = read_bytes(encrypt(pattern_bytes(100)));
  struct Case {
    const char* what;
    std::string file;
    StorageError range_error;
    std::optional<StorageError> length_error;  // none: the header alone reads fine
  };
  // Fewer than 4 bytes is an Io error. Wrong magic is CorruptFile even in a file shorter than the
  // header. Correct magic in a short header is Io. A larger length reads past the data and gives
  // Io. A smaller length cuts the chunk so that its tag fails.
  const Case cases[] = {
      {"wrong magic", "ZRF2" + good.substr(4), StorageError::CorruptFile, StorageError::CorruptFile},
      {"foreign 3-byte file", "PNG", StorageError::Io, StorageError::Io},
      {"foreign 20-byte file", std::string(20, 'x'), StorageError::CorruptFile, StorageError::CorruptFile},
      {"20 bytes beginning with ZRF1", good.substr(0, 20), StorageError::Io, StorageError::Io},
      {"empty file", "", StorageError::Io, StorageError::Io},
      {"header cut at 31 bytes", good.substr(0, 31), StorageError::Io, StorageError::Io},
      {"header alone but length 100", good.substr(0, 32), StorageError::Io, std::nullopt},
      {"chunk cut by one byte", good.substr(0, good.size() - 1), StorageError::Io, std::nullopt},
      {"chunk size 0", good.substr(0, 4) + le(0, 4) + good.substr(8), StorageError::CorruptFile, std::nullopt},
      {"length one larger", good.substr(0, 8) + le(101, 8) + good.substr(16), StorageError::Io, std::nullopt},
      {"length one smaller", good.substr(0, 8) + le(99, 8) + good.substr(16), StorageError::DecryptFailed,
       std::nullopt},
      {"length 2^64 - 1", good.substr(0, 8) + le(UINT64_MAX, 8) + good.substr(16), StorageError::Io, std::nullopt},
  };
  for (const Case& c : cases) {
    write_bytes(dir_ / "bad", c.file);
    EXPECT_EQ(range(dir_ / "bad", 0, UINT64_MAX), std::unexpected(c.range_error)) << c.what;
    const auto length = encrypted_plaintext_len(dir_ / "bad");
    if (c.length_error) {
      EXPECT_EQ(length, std::unexpected(*c.length_error)) << c.what;
    } else {
      EXPECT_TRUE(length.has_value()) << c.what;
    }
  }
  write_bytes(dir_ / "zero", good.substr(0, 4) + le(0, 4) + good.substr(8));
  // With chunk size 0 and length 100, a range starting at the length returns empty before the
  // chunk size is ever refused.
  EXPECT_EQ(range(dir_ / "zero", 100, 200), "") << "an empty range reads nothing";
  EXPECT_EQ(range(dir_ / "missing", 0, 1), std::unexpected(StorageError::Io));
  EXPECT_EQ(encrypted_plaintext_len(dir_ / "missing"), std::unexpected(StorageError::Io));
}

TEST_F(ChunkedFile, EveryFlippedBitGivesTheErrorOfItsField) {
  const std::string plain = pattern_bytes(200, 9);
  const std::string good = read_bytes(encrypt(plain));
  // 200 bytes of plaintext make a 32 + 216 = 248-byte file, so 1984 bits are flipped one at a
  // time.
  for (std::size_t bit = 0; bit < good.size() * 8; ++bit) {
    write_bytes(dir_ / "flipped", test::flip_bit(good, bit));
    const auto got = range(dir_ / "flipped", 0, UINT64_MAX);
    const std::size_t byte = bit / 8;
    if (byte < 4) {
      EXPECT_EQ(got, std::unexpected(StorageError::CorruptFile)) << "magic bit " << bit;
    } else if (byte < 8) {
      // A chunk size still at least 200 leaves the one chunk as it was; 0 is refused; a smaller
      // one cuts the chunk elsewhere.
      const std::uint32_t size = kChunkSize ^ (1u << (bit - 32));
      // Because kChunkSize is kMiB, flipping bit 52 clears the size to 0 and is refused. Every
      // other bit gives kMiB + 2^k, still at least 200, so the data reads back unchanged.
      if (size >= 200) EXPECT_EQ(got, plain) << "chunk size bit " << bit;
      else if (size == 0) EXPECT_EQ(got, std::unexpected(StorageError::CorruptFile)) << "chunk size bit " << bit;
      else EXPECT_FALSE(got.has_value()) << "chunk size bit " << bit;
    } else if (byte < 16) {
      // 200 is 11001000 in binary. Flipping a clear bit raises the length and reads past the data,
      // which is Io; bit 64 gives 201, for example. Flipping a set bit lowers it and the tag
      // fails; bit 67 gives 192.
      const std::uint64_t len = 200 ^ (1ull << (bit - 64));
      EXPECT_EQ(got, std::unexpected(len > 200 ? StorageError::Io : StorageError::DecryptFailed)) << "length bit " << bit;
    } else {
      // A change in the nonce prefix, the ciphertext or the tag makes authentication fail.
      EXPECT_EQ(got, std::unexpected(StorageError::DecryptFailed)) << "bit " << bit;
    }
  }
}

TEST_F(ChunkedFile, FlippedChunkFailsOnlyTheRangesThatTouchIt) {
  const std::string plain = pattern_bytes(2 * kMiB + 10);
  std::string file = read_bytes(encrypt(plain));
  // 32 + (kMiB + 16) is where chunk 1 begins, so this byte is 5 bytes into its ciphertext.
  file[32 + (kMiB + 16) + 5] ^= 0x40;  // inside chunk 1
  write_bytes(dir_ / "object.enc", file);
  const auto path = dir_ / "object.enc";
  EXPECT_EQ(range(path, 0, kMiB), plain.substr(0, kMiB));
  EXPECT_EQ(range(path, 2 * kMiB, UINT64_MAX), plain.substr(2 * kMiB));
  // The end is exclusive, so kMiB - 1..kMiB reads only the last byte of chunk 0.
  EXPECT_EQ(range(path, kMiB - 1, kMiB), plain.substr(kMiB - 1, 1));
  // Each of these ranges touches chunk 1. The last one is its final byte, 2 MiB - 1.
  for (auto [s, e] : {std::pair{kMiB, kMiB + 1}, {kMiB - 1, kMiB + 1}, {0, UINT64_MAX}, {2 * kMiB - 1, 2 * kMiB}}) {
    EXPECT_EQ(range(path, s, e), std::unexpected(StorageError::DecryptFailed)) << s << ".." << e;
  }
}

TEST_F(ChunkedFile, ExchangedChunksAndAnotherKeyFailAuthentication) {
  const std::string plain = pattern_bytes(2 * kMiB, 4);
  const auto path = encrypt(plain);
  std::string file = read_bytes(path);
  const Key32 other = counting_key(12);
  EXPECT_EQ(range(path, 0, 10, &other), std::unexpected(StorageError::DecryptFailed));

  // Each chunk is opened with the nonce of its position, so both swapped chunks fail, not just
  // their order.
  const std::string chunk0 = file.substr(32, kMiB + 16), chunk1 = file.substr(32 + kMiB + 16);
  write_bytes(path, file.substr(0, 32) + chunk1 + chunk0);
  EXPECT_EQ(range(path, 0, 10), std::unexpected(StorageError::DecryptFailed));
  EXPECT_EQ(range(path, kMiB, kMiB + 10), std::unexpected(StorageError::DecryptFailed));
}

TEST_F(ChunkedFile, WriterCreatesMissingParentsAndReportsIo) {
  write_bytes(dir_ / "source", "abc");
  const auto nested = dir_ / "a" / "b" / "c" / "object.enc";
  ASSERT_TRUE(encrypt_file(key_, dir_ / "source", nested).has_value());
  EXPECT_EQ(decrypt_range(key_, nested, 0, 3), "abc");

  // A missing source leaves no output file behind.
  EXPECT_EQ(encrypt_file(key_, dir_ / "missing", dir_ / "x.enc"), std::unexpected(StorageError::Io));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "x.enc"));
  // The destination's parent is a regular file, the destination is an existing folder, and then a
  // folder is used as the source. All three end in Io.
  EXPECT_EQ(encrypt_file(key_, dir_ / "source", dir_ / "source" / "x.enc"), std::unexpected(StorageError::Io));
  EXPECT_EQ(encrypt_file(key_, dir_ / "source", dir_ / "a"), std::unexpected(StorageError::Io));
  EXPECT_EQ(encrypt_file(key_, dir_ / "a", dir_ / "y.enc"), std::unexpected(StorageError::Io)) << "a folder as source";
}

TEST_F(ChunkedFile, WriteFailureMidFileIsADiskError) {
  // A file size limit makes the second chunk's write fail while its hash may be in progress; with
  // several sealers the chunks after it are being sealed meanwhile, and the call still ends.
  write_bytes(dir_ / "source", pattern_bytes(12 * kMiB));
  for (const SealThreads threads : {SealThreads::Several, SealThreads::One}) {
    SCOPED_TRACE(threads == SealThreads::One ? "one thread" : "several");
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = old;
    // 1.5 MiB allows the header and the first chunk (32 + kMiB + 16 bytes) but not the second
    // chunk. SIGXFSZ is ignored so that the oversized write returns an error instead of ending the
    // process. The limit and the handler are restored before any expectation is checked.
    limited.rlim_cur = kMiB + kMiB / 2;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const auto written = encrypt_file(key_, dir_ / "source", dir_ / "object.enc", threads);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(written, std::unexpected(StorageError::Io));
    // Chunk 0 is complete on disk, so its first bytes still decrypt even though the header
    // promises 12 MiB.
    EXPECT_EQ(range(dir_ / "object.enc", 0, 10), pattern_bytes(12 * kMiB).substr(0, 10)) << "left as far as written";
  }
}

TEST_F(ChunkedFile, AStopBetweenChunksEndsTheWriteAtOnce) {
  // Asked before each chunk; once it says no, no further chunk is read or written, whatever the
  // threads, and the answer is a failure.
  write_bytes(dir_ / "source", pattern_bytes(40 * kMiB));
  for (const SealThreads threads : {SealThreads::Several, SealThreads::One}) {
    SCOPED_TRACE(threads == SealThreads::One ? "one thread" : "several");
    for (const int allowed : {0, 3}) {
      int asked = 0;
      // The check is asked once before each chunk: it answers yes `allowed` times, then no.
      const KeepGoing three_chunks = [&] { return ++asked <= allowed; };
      auto out = open_fd(dir_ / "object.enc", O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ASSERT_TRUE(out.has_value());
      EXPECT_EQ(encrypt_into(key_, dir_ / "source", out->get(), threads, system_file_ops(), three_chunks),
                std::unexpected(StorageError::Io));
      // The refusal is asked exactly once, and nothing is asked after it.
      EXPECT_EQ(asked, allowed + 1);
      // Only the chunks allowed were written: with 3, 32 + 3 × (kMiB + 16) bytes.
      EXPECT_EQ(std::filesystem::file_size(dir_ / "object.enc"),
                kChunkedHeaderSize + static_cast<std::uint64_t>(allowed) * (kMiB + kTagSize));
      if (allowed > 0) {
        EXPECT_EQ(range(dir_ / "object.enc", 0, kMiB), pattern_bytes(40 * kMiB).substr(0, kMiB));
      }
    }
  }
  // A check that always answers yes changes nothing.
  auto out = open_fd(dir_ / "object.enc", O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_TRUE(out.has_value());
  const auto whole = encrypt_into(key_, dir_ / "source", out->get(), SealThreads::Several, system_file_ops(),
                                  [] { return true; });
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->sha256_hex, sha256_hex(pattern_bytes(40 * kMiB)));
}

// Each error kind maps to its own French message.
TEST(StorageErrorText, IsTheFrenchTextOfEachKind) {
  EXPECT_EQ(display_text(StorageError::InvalidPath), "chemin invalide");
  EXPECT_EQ(display_text(StorageError::Io), "erreur disque");
  EXPECT_EQ(display_text(StorageError::CorruptFile), "fichier chiffré corrompu");
  EXPECT_EQ(display_text(StorageError::DecryptFailed), "échec de déchiffrement");
}

}  // namespace
}  // namespace ferrolanth
