#include "storage/file_hash.hpp"

#include <fcntl.h>

#include <memory>

#include "common/posix_file.hpp"
#include "crypto/sha256.hpp"

namespace ferrolanth {

std::expected<std::string, StorageError> sha256_file_hex(const std::filesystem::path& path) {
  auto fd = open_fd(path, O_RDONLY);
  if (!fd) return std::unexpected(StorageError::Io);
  constexpr std::size_t kBufferSize = 1u << 20;
  const std::unique_ptr<char[]> buffer(new char[kBufferSize]);
  Sha256 hash;
  for (;;) {
    auto n = read_full(fd->get(), buffer.get(), kBufferSize);
    if (!n) return std::unexpected(StorageError::Io);
    if (*n == 0) break;
    hash.update(std::string_view(buffer.get(), *n));
  }
  return hash.finish_hex();
}

}  // namespace ferrolanth
