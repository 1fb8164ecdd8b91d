#include "lib/backup.hpp"

namespace ferrolanth {

namespace fs = std::filesystem;

namespace {

// `excluded` is the top target folder: an entry of the source that is that same folder (the
// destination was chosen inside the vault) is not listed.
std::expected<void, std::error_code> copy_tree(const fs::path& source, const fs::path& target,
                                               const fs::path& excluded) {
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return std::unexpected(ec);

  fs::directory_iterator it(source, ec);
  if (ec) return std::unexpected(ec);
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    const fs::path entry_target = target / entry.path().filename();
    const fs::file_status status = entry.symlink_status(ec);
    if (ec) return std::unexpected(ec);
    if (fs::is_symlink(status)) continue;
    if (fs::is_directory(status)) {
      const bool is_output = fs::equivalent(entry.path(), excluded, ec);
      if (ec) return std::unexpected(ec);
      if (is_output) continue;
      if (auto copied = copy_tree(entry.path(), entry_target, excluded); !copied) return copied;
      continue;
    }
    fs::copy_file(entry.path(), entry_target, fs::copy_options::overwrite_existing, ec);
    if (ec) return std::unexpected(ec);
  }
  if (ec) return std::unexpected(ec);
  return {};
}

}  // namespace

std::expected<void, std::error_code> copy_dir_recursive(const fs::path& source, const fs::path& target) {
  return copy_tree(source, target, target);
}

}  // namespace ferrolanth
