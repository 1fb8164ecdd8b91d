/*
 * Hashes a file's content by pulling blocks from a BlockReader on the open descriptor, feeding
 * each to SHA-256 and handing it back for reuse. The reader's end of data gives the hex digest,
 * and its failure gives Io.
 */
#include "storage/file_hash.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <memory>

#include "common/posix_file.hpp"
#include "crypto/sha256.hpp"
#include "storage/block_reader.hpp"

namespace ferrolanth {

std::expected<std::string, StorageError> sha256_file_hex(const std::filesystem::path& path,
                                                        const KeepGoing& keep_going) {
  auto fd = open_fd(path, O_RDONLY);
  if (!fd) return std::unexpected(StorageError::Io);
  // The next 1 MiB block is read while this one is hashed.
  struct stat info {};
  const std::uint64_t size = ::fstat(fd->get(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
  Sha256 hash;
  BlockReader reader(fd->get(), 3, size);
  // An empty keep_going never stops the pass. One that answers false ends it before the next block
  // is taken, and the loop falls through to Io.
  while (!keep_going || keep_going()) {
    std::unique_ptr<FileBlock> block = reader.next();
    if (!block) {
      if (reader.failed()) return std::unexpected(StorageError::Io);
      return hash.finish_hex();
    }
    hash.update(std::string_view(block->data.get(), block->size));
    reader.give_back(std::move(block));
  }
  return std::unexpected(StorageError::Io);  // stopped
}

}  // namespace ferrolanth
