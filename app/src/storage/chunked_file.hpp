// storage/chunked_file.hpp
// Encrypted media objects ("ZRF1"): a 32-byte plain header, then chunks of 1 MiB sealed
// independently with XChaCha20-Poly1305, so that any byte range is read by decrypting only the
// chunks that cover it.
//
//   offset 0   "ZRF1"
//   offset 4   chunk_size, u32 little-endian (1048576 in every file written here)
//   offset 8   plaintext_len, u64 little-endian
//   offset 16  nonce_prefix, 16 random bytes, fresh for every file
//   offset 32  chunk i at 32 + i * (chunk_size + 16): ciphertext then 16-byte tag
//
// Chunk i's nonce is nonce_prefix followed by i as a u64 big-endian; there is no associated data,
// so the header is not authenticated and a chunk is bound to its place only by its index.
// The routines keep no state; calls on different files are independent.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/posix_file.hpp"
#include "crypto/key_bytes.hpp"
#include "storage/block_reader.hpp"
#include "storage/storage_error.hpp"

namespace ferrolanth {

inline constexpr std::string_view kChunkedFileMagic = "ZRF1";
inline constexpr std::uint32_t kChunkSize = 1u << 20;
inline constexpr std::size_t kChunkedHeaderSize = 32;

// The header as read, magic checked and dropped.
struct EncryptedFileHeader {
  std::uint32_t chunk_size;
  std::uint64_t plaintext_len;
  std::array<std::uint8_t, 16> nonce_prefix;
};

// What encrypt_file wrote: the plaintext length and its SHA-256 (64 lowercase hex characters).
struct PlainSize {
  std::uint64_t plaintext_len;
  std::string sha256_hex;
};

enum class SealThreads : std::uint8_t {
  Several,  // chunks are sealed on a few threads beside the reader; on the reader if none can start
  One,      // everything on the calling thread
};

// Encrypts `src` into `dst` (its parent folders created, the file created or truncated) with the
// 32-byte data key `key`, hashing the plaintext in the same pass. The source is read once, in
// order, a few chunks ahead on a thread of its own, and hashed on the calling thread; each 1 MiB
// chunk is sealed independently and written at its place, on up to four more threads (`threads`),
// so the file is the same as one written in order. At most a few chunks are in memory at once.
// The length in the header is the source's size when opened. Io for any failure to open, read,
// create or write; `dst` is left as far as it was written (after a failure, chunks past the first
// failing one may be there or not). Every key copy used, one per thread, is wiped on every path.
[[nodiscard]] std::expected<PlainSize, StorageError> encrypt_file(KeyView key, const std::filesystem::path& src,
                                                                  const std::filesystem::path& dst,
                                                                  SealThreads threads = SealThreads::Several);

// encrypt_file into `out`, a descriptor open for writing on an empty file that the caller created
// and still owns (so that it alone decides what becomes of the file after a failure). Every write
// goes through `ops`, which the sealer threads call beside each other. `keep_going` is asked before
// each chunk is taken: once it answers false no further chunk is read, those already handed to
// the sealers are written, and the answer is Io (the caller, which knows why, words its own).
[[nodiscard]] std::expected<PlainSize, StorageError> encrypt_into(KeyView key, const std::filesystem::path& src, int out,
                                                                  SealThreads threads = SealThreads::Several,
                                                                  FileOps& ops = system_file_ops(),
                                                                  const KeepGoing& keep_going = {});

// Reads the 32-byte header from the current position (the start) of `fd`, a descriptor open for
// reading. CorruptFile when the first four bytes are not "ZRF1"; Io when the file ends inside the
// header or a read fails.
[[nodiscard]] std::expected<EncryptedFileHeader, StorageError> read_file_header(int fd);

// The plaintext_len of the file at `path`, from its header alone (chunks are not looked at).
[[nodiscard]] std::expected<std::uint64_t, StorageError> encrypted_plaintext_len(const std::filesystem::path& path);

// Plaintext bytes [start, min(end, plaintext_len)) of the file at `path`, decrypting only the
// chunks that cover them; empty (nothing decrypted) when start is not below that end. All or
// nothing: CorruptFile for a bad magic or, for a non-empty range, a chunk size of 0; Io when the
// file cannot be opened or ends inside a needed chunk; DecryptFailed when a chunk does not
// authenticate. The key copy used is wiped on every path.
[[nodiscard]] std::expected<std::string, StorageError> decrypt_range(KeyView key, const std::filesystem::path& path,
                                                                     std::uint64_t start, std::uint64_t end);

}  // namespace ferrolanth
