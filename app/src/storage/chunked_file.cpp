#include "storage/chunked_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <system_error>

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

// A heap buffer for one sealed chunk; not a std::string so that it is not zero-filled on every
// call (the writer and the reader each make one per file).
struct ChunkBuffer {
  std::unique_ptr<char[]> data{new char[kChunkSize + kChunkOverhead]};
  static constexpr std::size_t size = kChunkSize + kChunkOverhead;
};

}  // namespace

std::expected<PlainSize, StorageError> encrypt_file(KeyView key, const fs::path& src, const fs::path& dst) {
  auto in = open_fd(src, O_RDONLY);
  if (!in) return std::unexpected(StorageError::Io);
  struct stat st {};
  if (::fstat(in->get(), &st) != 0) return std::unexpected(StorageError::Io);
  const auto plaintext_len = static_cast<std::uint64_t>(st.st_size);

  if (dst.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(dst.parent_path(), ec);
    if (ec) return std::unexpected(StorageError::Io);
  }
  auto out = open_fd(dst, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!out) return std::unexpected(StorageError::Io);

  EncryptedFileHeader header{kChunkSize, plaintext_len, {}};
  random_fill(header.nonce_prefix.data(), header.nonce_prefix.size());
  char raw[kChunkedHeaderSize];
  std::copy(kChunkedFileMagic.begin(), kChunkedFileMagic.end(), raw);
  put_le(raw + 4, header.chunk_size, 4);
  put_le(raw + 8, header.plaintext_len, 8);
  std::copy(header.nonce_prefix.begin(), header.nonce_prefix.end(), raw + 16);
  if (!write_all(out->get(), std::string_view(raw, sizeof raw))) return std::unexpected(StorageError::Io);

  const KeyBytes key_copy(key);
  Sha256 hash;
  ChunkBuffer buffer;
  for (std::uint64_t index = 0;; ++index) {
    auto n = read_full(in->get(), buffer.data.get(), kChunkSize);
    if (!n) return std::unexpected(StorageError::Io);
    if (*n == 0) break;
    const std::string_view plain(buffer.data.get(), *n);
    hash.update(plain);
    const auto nonce = chunk_nonce(header.nonce_prefix, index);
    // In place: the ciphertext overwrites the plaintext it was computed from, the tag follows.
    if (!xchacha_encrypt(key_copy, nonce, {}, plain, std::span(buffer.data.get(), *n + kChunkOverhead)))
      return std::unexpected(StorageError::Io);
    if (!write_all(out->get(), std::string_view(buffer.data.get(), *n + kChunkOverhead)))
      return std::unexpected(StorageError::Io);
    if (*n < kChunkSize) break;
  }
  return PlainSize{plaintext_len, hash.finish_hex()};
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

std::expected<std::string, StorageError> decrypt_range(KeyView key, const fs::path& path, std::uint64_t start,
                                                       std::uint64_t end) {
  auto fd = open_fd(path, O_RDONLY);
  if (!fd) return std::unexpected(StorageError::Io);
  auto header_or = read_file_header(fd->get());
  if (!header_or) return std::unexpected(header_or.error());
  const EncryptedFileHeader& header = *header_or;

  const std::uint64_t e = std::min(end, header.plaintext_len);
  if (start >= e) return std::string();
  if (header.chunk_size == 0) return std::unexpected(StorageError::CorruptFile);
  const std::uint64_t chunk = header.chunk_size;
  const std::uint64_t first = start / chunk;
  const std::uint64_t last = (e - 1) / chunk;

  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return std::unexpected(StorageError::Io);
  const auto file_size = static_cast<std::uint64_t>(st.st_size);

  const KeyBytes key_copy(key);
  std::string result;
  // A damaged header may claim any length: memory follows what the file really holds.
  result.reserve(static_cast<std::size_t>(std::min(e - start, file_size)));
  std::unique_ptr<char[]> buffer;  // one sealed chunk
  std::uint64_t capacity = 0;
  for (std::uint64_t i = first; i <= last; ++i) {
    std::uint64_t offset = 0;
    if (__builtin_mul_overflow(i, chunk + kChunkOverhead, &offset) ||
        __builtin_add_overflow(offset, kChunkedHeaderSize, &offset))
      return std::unexpected(StorageError::Io);
    const std::uint64_t p = std::min(chunk, header.plaintext_len - i * chunk);
    const std::uint64_t sealed_len = p + kChunkOverhead;
    // The file ending inside this chunk is what reading it would find; checking first keeps a
    // damaged header from sizing the buffer.
    if (offset > file_size || sealed_len > file_size - offset) return std::unexpected(StorageError::Io);
    if (sealed_len > capacity) {
      buffer.reset(new char[sealed_len]);
      capacity = sealed_len;
    }
    auto n = pread_full(fd->get(), buffer.get(), sealed_len, offset);
    if (!n || *n < sealed_len) return std::unexpected(StorageError::Io);
    const auto nonce = chunk_nonce(header.nonce_prefix, i);
    if (!xchacha_decrypt(key_copy, nonce, {}, std::string_view(buffer.get(), sealed_len),
                         std::span(buffer.get(), static_cast<std::size_t>(p))))
      return std::unexpected(StorageError::DecryptFailed);
    const std::uint64_t s = i == first ? start - i * chunk : 0;
    const std::uint64_t t = i == last ? e - i * chunk : p;
    result.append(buffer.get() + s, static_cast<std::size_t>(t - s));
  }
  return result;
}

}  // namespace ferrolanth
