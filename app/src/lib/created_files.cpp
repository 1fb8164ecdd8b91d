#include "lib/created_files.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>

namespace ferrolanth {

CreatedFiles::~CreatedFiles() {
  for (const auto& path : paths_) ops_.unlink(path.c_str());
}

std::expected<UniqueFd, int> CreatedFiles::create(const std::filesystem::path& path) {
  // Held before it exists, so that not even a failure to hold it can leave the file behind.
  paths_.push_back(path);
  for (;;) {
    const int fd = ops_.open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return UniqueFd(fd);
    if (errno == EINTR) continue;
    const int error = errno;
    paths_.pop_back();  // nothing was created: whatever has that name is not ours
    return std::unexpected(error);
  }
}

void CreatedFiles::remove(const std::filesystem::path& path) {
  const auto held = std::ranges::find(paths_, path);
  if (held == paths_.end()) return;
  ops_.unlink(path.c_str());
  paths_.erase(held);
}

}  // namespace ferrolanth
