#include "lib/created_files.hpp"

#include <fcntl.h>

#include <algorithm>

namespace ferrolanth {

CreatedFiles::~CreatedFiles() {
  for (const auto& path : paths_) ops_.unlink(path.c_str());
}

std::expected<OpsFd, int> CreatedFiles::create(const std::filesystem::path& path) {
  // Held before it exists, so that not even a failure to hold it can leave the file behind.
  paths_.push_back(path);
  auto file = open_through(ops_, path, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (!file) paths_.pop_back();  // nothing was created: whatever has that name is not ours
  return file;
}

void CreatedFiles::remove(const std::filesystem::path& path) {
  const auto held = std::ranges::find(paths_, path);
  if (held == paths_.end()) return;
  ops_.unlink(path.c_str());
  paths_.erase(held);
}

}  // namespace ferrolanth
