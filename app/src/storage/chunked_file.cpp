#include "storage/chunked_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "common/batch_pipe.hpp"
#include "storage/block_reader.hpp"
#include "common/durable_file.hpp"
#include "common/posix_file.hpp"
#include "crypto/crypto.hpp"
#include "crypto/primitives.hpp"
#include "crypto/sha256.hpp"

namespace ferrolanth {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kChunkOverhead = kTagSize;

void put_le(char* out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<char>(value >> (8 * i));
}

std::uint64_t get_le(const unsigned char* in, int bytes) {
  std::uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | in[i];
  return value;
}

// nonce_prefix followed by the chunk index, big-endian.
std::array<std::uint8_t, kNonceSize> chunk_nonce(const std::array<std::uint8_t, 16>& prefix, std::uint64_t index) {
  std::array<std::uint8_t, kNonceSize> nonce{};
  std::copy(prefix.begin(), prefix.end(), nonce.begin());
  for (int i = 0; i < 8; ++i) nonce[16 + i] = static_cast<std::uint8_t>(index >> (8 * (7 - i)));
  return nonce;
}

constexpr std::size_t kKeptChunkBuffer = kChunkSize + kChunkOverhead;

// The range reader's room for one sealed chunk, kept per calling thread: a fresh megabyte for
// every range costs more in page faults than the decryption itself. It only ever holds
// ciphertext, and is made on first use.
char* kept_chunk_buffer() {
  thread_local std::unique_ptr<char[]> buffer;
  if (!buffer) buffer.reset(new char[kKeptChunkBuffer]);
  return buffer.get();
}

}  // namespace

namespace {

// Threads that seal chunks beside the reader: the hashing runs at about twice the speed of one
// sealer, so a few keep up with it and leave cores to the rest of an import.
constexpr unsigned kMaxSealers = 4;

// Seals one block in place under `key` and writes it at 32 + index * (chunk size + 16).
bool seal_and_write(FileOps& ops, int fd, KeyView key, const std::array<std::uint8_t, 16>& prefix, FileBlock& chunk) {
  const std::string_view plain(chunk.data.get(), chunk.size);
  const std::span<char> sealed(chunk.data.get(), chunk.size + kChunkOverhead);
  if (!xchacha_encrypt(key, chunk_nonce(prefix, chunk.index), {}, plain, sealed)) return false;
  const std::uint64_t offset = kChunkedHeaderSize + chunk.index * (std::uint64_t{kChunkSize} + kChunkOverhead);
  if (!pwrite_all(fd, std::string_view(sealed.data(), sealed.size()), offset, ops)) return false;
  // The object is flushed before the import answers: written to the disk chunk by chunk meanwhile,
  // the flush waits for the last chunks only.
  start_writeback(fd, offset, sealed.size());
  return true;
}

// Seals blocks on up to `wanted` threads, each with its own copy of the key (wiped when the thread
// ends), writing each into its place and giving it back to `reader`; on the calling thread when
// no thread could be started. The first write or cipher failure stops the work: blocks after it
// are given back unsealed, and failed() tells the caller to stop.
class SealerPool {
 public:
  SealerPool(FileOps& ops, int fd, KeyView key, const std::array<std::uint8_t, 16>& prefix, unsigned wanted,
             BlockReader& reader)
      : ops_(ops), fd_(fd), key_(key), prefix_(prefix), reader_(reader), queue_(0) {
    for (unsigned i = 0; i < wanted; ++i) {
      try {
        threads_.emplace_back([this] { run(); });
      } catch (const std::system_error&) {
        break;  // as many as could be started; with none, seal() works on the calling thread
      }
    }
  }
  SealerPool(const SealerPool&) = delete;
  SealerPool& operator=(const SealerPool&) = delete;
  ~SealerPool() { finish(); }

  bool failed() const { return failed_.load(std::memory_order_relaxed); }

  // Seals and writes a block, on a sealer thread or here.
  void seal(std::unique_ptr<FileBlock> chunk) {
    if (!threads_.empty()) {
      queue_.send(std::move(chunk));
      return;
    }
    seal_one(key_, *chunk);
    reader_.give_back(std::move(chunk));
  }

  // Waits until every block handed over is written or dropped; true when all were written.
  bool finish() {
    if (!threads_.empty()) {
      queue_.close();
      for (std::thread& thread : threads_) thread.join();
      threads_.clear();
    }
    return !failed();
  }

 private:
  void seal_one(KeyView key, FileBlock& chunk) {
    if (!failed() && !seal_and_write(ops_, fd_, key, prefix_, chunk)) failed_.store(true, std::memory_order_relaxed);
  }

  void run() {
    const KeyBytes own_key(key_);
    while (std::unique_ptr<FileBlock> chunk = queue_.receive()) {
      seal_one(own_key, *chunk);
      reader_.give_back(std::move(chunk));
    }
  }

  FileOps& ops_;
  const int fd_;
  const KeyView key_;
  const std::array<std::uint8_t, 16>& prefix_;
  BlockReader& reader_;
  BatchPipe<FileBlock> queue_;  // carries the reader's blocks to the sealers
  std::atomic<bool> failed_{false};
  std::vector<std::thread> threads_;
};

unsigned sealers_for(std::uint64_t plaintext_len, SealThreads threads) {
  if (threads == SealThreads::One || plaintext_len <= kChunkSize) return 0;
  const unsigned cores = std::thread::hardware_concurrency();
  const std::uint64_t chunks = (plaintext_len + kChunkSize - 1) / kChunkSize;
  return static_cast<unsigned>(std::min<std::uint64_t>({kMaxSealers, cores > 1 ? cores - 1 : 1, chunks}));
}

}  // namespace

namespace {

// The source opened for reading, with the size it has now (the length the header records).
struct Source {
  UniqueFd fd;
  std::uint64_t size = 0;
};

std::expected<Source, StorageError> open_source(const fs::path& src) {
  auto in = open_fd(src, O_RDONLY);
  if (!in) return std::unexpected(StorageError::Io);
  struct stat st {};
  if (::fstat(in->get(), &st) != 0) return std::unexpected(StorageError::Io);
  return Source{std::move(*in), static_cast<std::uint64_t>(st.st_size)};
}

std::expected<PlainSize, StorageError> encrypt_source(KeyView key, const Source& source, int out, SealThreads threads,
                                                      FileOps& ops, const KeepGoing& keep_going) {
  EncryptedFileHeader header{kChunkSize, source.size, {}};
  random_fill(header.nonce_prefix.data(), header.nonce_prefix.size());
  char raw[kChunkedHeaderSize];
  std::copy(kChunkedFileMagic.begin(), kChunkedFileMagic.end(), raw);
  put_le(raw + 4, header.chunk_size, 4);
  put_le(raw + 8, header.plaintext_len, 8);
  std::copy(header.nonce_prefix.begin(), header.nonce_prefix.end(), raw + 16);
  if (!write_all(out, std::string_view(raw, sizeof raw), ops)) return std::unexpected(StorageError::Io);

  // The source is read ahead on the reader's thread, hashed here in order, and each chunk sealed and
  // written by the pool. Each chunk goes to its own place, so the file is the same whatever order
  // they are written in. Blocks in flight: one per sealer, and three more.
  const KeyBytes key_copy(key);
  Sha256 hash;
  const unsigned sealers = sealers_for(source.size, threads);
  BlockReader reader(source.fd.get(), sealers + 3, source.size);
  SealerPool pool(ops, out, key_copy, header.nonce_prefix, sealers, reader);
  bool stopped = false;
  while (!pool.failed()) {
    if (keep_going && !keep_going()) {
      stopped = true;
      break;
    }
    std::unique_ptr<FileBlock> chunk = reader.next();
    if (!chunk) break;
    hash.update(std::string_view(chunk->data.get(), chunk->size));
    pool.seal(std::move(chunk));
  }
  const bool all_written = pool.finish();
  if (stopped || reader.failed() || !all_written) return std::unexpected(StorageError::Io);
  return PlainSize{source.size, hash.finish_hex()};
}

}  // namespace

std::expected<PlainSize, StorageError> encrypt_file(KeyView key, const fs::path& src, const fs::path& dst,
                                                    SealThreads threads) {
  auto source = open_source(src);
  if (!source) return std::unexpected(source.error());
  if (dst.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(dst.parent_path(), ec);
    if (ec) return std::unexpected(StorageError::Io);
  }
  auto out = open_fd(dst, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!out) return std::unexpected(StorageError::Io);
  return encrypt_source(key, *source, out->get(), threads, system_file_ops(), {});
}

std::expected<PlainSize, StorageError> encrypt_into(KeyView key, const fs::path& src, int out, SealThreads threads,
                                                    FileOps& ops, const KeepGoing& keep_going) {
  auto source = open_source(src);
  if (!source) return std::unexpected(source.error());
  return encrypt_source(key, *source, out, threads, ops, keep_going);
}

std::expected<EncryptedFileHeader, StorageError> read_file_header(int fd) {
  unsigned char raw[kChunkedHeaderSize];
  // The magic is looked at before the rest is read, so a foreign file short of 32 bytes is
  // CorruptFile rather than Io.
  auto n = read_full(fd, raw, 4);
  if (!n || *n < 4) return std::unexpected(StorageError::Io);
  if (!std::equal(kChunkedFileMagic.begin(), kChunkedFileMagic.end(), raw)) return std::unexpected(StorageError::CorruptFile);
  n = read_full(fd, raw + 4, kChunkedHeaderSize - 4);
  if (!n || *n < kChunkedHeaderSize - 4) return std::unexpected(StorageError::Io);
  EncryptedFileHeader header{};
  header.chunk_size = static_cast<std::uint32_t>(get_le(raw + 4, 4));
  header.plaintext_len = get_le(raw + 8, 8);
  std::copy(raw + 16, raw + 32, header.nonce_prefix.begin());
  return header;
}

std::expected<std::uint64_t, StorageError> encrypted_plaintext_len(const fs::path& path) {
  auto fd = open_fd(path, O_RDONLY);
  if (!fd) return std::unexpected(StorageError::Io);
  auto header = read_file_header(fd->get());
  if (!header) return std::unexpected(header.error());
  return header->plaintext_len;
}

namespace {

// Room for the ciphertext of one chunk during a range read. Chunks of our size use
// `kept`; larger ones (foreign files) get a buffer of their own.
class SealedRoom {
 public:
  explicit SealedRoom(char* kept) : kept_(kept) {}
  char* get(std::size_t size) {
    if (size <= kKeptChunkBuffer) return kept_;
    if (size > owned_size_) {
      owned_.reset(new char[size]);
      owned_size_ = size;
    }
    return owned_.get();
  }

 private:
  char* kept_;
  std::unique_ptr<char[]> owned_;
  std::size_t owned_size_ = 0;
};

// The chunks covering plaintext [start, e) of one open file.
struct RangePlan {
  int fd;
  const EncryptedFileHeader& header;
  KeyView key;
  std::uint64_t start, e, chunk, first, last, file_size;

  // Where chunk i's sealed bytes begin in the file; false when that does not fit in 64 bits.
  bool chunk_offset(std::uint64_t i, std::uint64_t& offset) const {
    return !__builtin_mul_overflow(i, chunk + kChunkOverhead, &offset) &&
           !__builtin_add_overflow(offset, kChunkedHeaderSize, &offset);
  }
  std::uint64_t plain_len(std::uint64_t i) const { return std::min(chunk, header.plaintext_len - i * chunk); }
  // The part of chunk i inside the range, relative to the chunk: [slice_begin, slice_end).
  std::uint64_t slice_begin(std::uint64_t i) const { return i == first ? start - i * chunk : 0; }
  std::uint64_t slice_end(std::uint64_t i) const { return i == last ? e - i * chunk : plain_len(i); }
  // Where chunk i's slice goes in the result.
  std::uint64_t result_offset(std::uint64_t i) const { return i == first ? 0 : i * chunk - start; }

  // Authenticates chunk i whole and decrypts its slice into `out`, which is either exactly the
  // slice's size or empty (authenticate only).
  std::expected<void, StorageError> chunk_into(std::uint64_t i, std::span<char> out, SealedRoom& room) const {
    std::uint64_t offset = 0;
    if (!chunk_offset(i, offset)) return std::unexpected(StorageError::Io);
    const std::uint64_t sealed_len = plain_len(i) + kChunkOverhead;
    // The file ending inside this chunk is what reading it would find; checking first keeps a
    // damaged header from sizing the buffer.
    if (offset > file_size || sealed_len > file_size - offset) return std::unexpected(StorageError::Io);
    char* sealed = room.get(static_cast<std::size_t>(sealed_len));
    auto n = pread_full(fd, sealed, sealed_len, offset);
    if (!n || *n < sealed_len) return std::unexpected(StorageError::Io);
    if (!xchacha_decrypt_slice(key, chunk_nonce(header.nonce_prefix, i), {},
                               std::string_view(sealed, static_cast<std::size_t>(sealed_len)),
                               static_cast<std::size_t>(slice_begin(i)), out))
      return std::unexpected(StorageError::DecryptFailed);
    return {};
  }

  // Every chunk in order into its place in `result`; the first failure ends it.
  std::expected<void, StorageError> all_into(char* result, SealedRoom& room) const {
    for (std::uint64_t i = first; i <= last; ++i) {
      const auto size = static_cast<std::size_t>(slice_end(i) - slice_begin(i));
      if (auto done = chunk_into(i, std::span(result + result_offset(i), size), room); !done) return done;
    }
    return {};
  }
};

}  // namespace

std::expected<std::string, StorageError> decrypt_range(KeyView key, const fs::path& path, std::uint64_t start,
                                                       std::uint64_t end) {
  auto fd = open_fd(path, O_RDONLY);
  if (!fd) return std::unexpected(StorageError::Io);
  auto header = read_file_header(fd->get());
  if (!header) return std::unexpected(header.error());

  const std::uint64_t e = std::min(end, header->plaintext_len);
  if (start >= e) return std::string();
  if (header->chunk_size == 0) return std::unexpected(StorageError::CorruptFile);
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return std::unexpected(StorageError::Io);

  const KeyBytes key_copy(key);
  const std::uint64_t chunk = header->chunk_size;
  const RangePlan plan{fd->get(), *header, key_copy, start, e, chunk, start / chunk, (e - 1) / chunk,
                       static_cast<std::uint64_t>(st.st_size)};
  SealedRoom room(kept_chunk_buffer());

  std::uint64_t last_offset = 0;
  if (!plan.chunk_offset(plan.last, last_offset) || last_offset > plan.file_size ||
      plan.plain_len(plan.last) + kChunkOverhead > plan.file_size - last_offset) {
    // The file ends before the last chunk, so the range fails. A damaged header may claim any
    // length, so nothing is allocated for it: the chunks are checked in order until the first
    // failure, which is the answer.
    for (std::uint64_t i = plan.first; i <= plan.last; ++i) {
      if (auto checked = plan.chunk_into(i, {}, room); !checked) return std::unexpected(checked.error());
    }
    return std::unexpected(StorageError::Io);
  }

  // Every chunk lies within the file, so the result, bounded by the file's size, is made whole
  // and each chunk's slice decrypted straight into its place.
  // The callback's size argument may be the grown capacity, not the length asked for: the count
  // written is `length`, and only that is returned.
  std::expected<void, StorageError> outcome;
  std::string result;
  const auto length = static_cast<std::size_t>(e - start);
  result.resize_and_overwrite(length, [&](char* data, std::size_t) {
    outcome = plan.all_into(data, room);
    return outcome ? length : 0;
  });
  if (!outcome) return std::unexpected(outcome.error());
  return result;
}

}  // namespace ferrolanth
