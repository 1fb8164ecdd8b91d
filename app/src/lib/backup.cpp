#include "lib/backup.hpp"

#include <optional>

#include "common/clock.hpp"
#include "db/snapshot.hpp"
#include "storage/storage_error.hpp"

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

// Where `dest`, an absolute path, leads once its missing folders are made: the components that
// exist are followed as the system follows them (links resolved), and each missing one is taken
// as the plain folder that creating it makes, so a ".." after it returns to the folder above.
// None when a component that exists cannot be resolved (a dangling link, a loop, no access):
// where it would lead cannot be told.
std::optional<fs::path> resolve_destination(const fs::path& dest) {
  fs::path resolved = dest.root_path();
  for (const fs::path& part : dest.relative_path()) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      resolved = resolved.parent_path();
      continue;
    }
    const fs::path next = resolved / part;
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(next, ec);
    if (status.type() == fs::file_type::not_found) {
      resolved = next;
      continue;
    }
    if (ec) return std::nullopt;
    fs::path real = fs::canonical(next, ec);
    if (ec) return std::nullopt;
    resolved = std::move(real);
  }
  return resolved;
}

// Whether `path` is `folder` or lies inside it; both canonical.
bool is_within(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // the empty last component of a trailing separator
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

}  // namespace

bool is_backup_destination(const fs::path& vault_dir, const std::string& dest_dir) {
  const fs::path dest(dest_dir);
  if (!dest.is_absolute()) return false;
  std::error_code ec;
  const fs::path vault = fs::canonical(vault_dir, ec);
  // A vault folder that cannot be resolved cannot be listed either: nothing of it can be copied
  // into itself.
  if (ec) return true;
  const std::optional<fs::path> resolved = resolve_destination(dest);
  return resolved && !is_within(*resolved, vault);
}

std::expected<void, std::error_code> copy_dir_recursive(const fs::path& source, const fs::path& target) {
  return copy_tree(source, target, target);
}

std::expected<std::string, std::error_code> backup_into(const fs::path& vault_dir, const fs::path& dest_dir) {
  std::string name = "ferrolanth-backup-" + std::to_string(unix_now());
  if (auto copied = copy_dir_recursive(vault_dir, dest_dir / name); !copied)
    return std::unexpected(copied.error());
  return name;
}

CommandResult<std::string> backup_vault(AppState& state, const std::string& dest_dir) {
  std::optional<KeyBytes> key;
  {
    auto stored = state.master_key.lock();
    if (!*stored) return std::unexpected(kVaultLocked);
    key = **stored;
  }
  fs::path vault_dir;
  {
    auto stored = state.vault_dir.lock();
    if (!*stored) return std::unexpected(kVaultLocked);
    vault_dir = **stored;
  }
  // Before the audit row and the save: a refused destination writes nothing.
  if (!is_backup_destination(vault_dir, dest_dir))
    return std::unexpected(std::string(display_text(StorageError::InvalidPath)));
  {
    auto db = state.db.lock();
    if (!*db) return std::unexpected(kVaultLocked);
    if (auto added = append_audit(**db, unix_now(), "backup_created", std::nullopt); !added)
      return std::unexpected(std::move(added).error());
    if (auto saved = save_snapshot(**db, vault_dir, *key); !saved)
      return std::unexpected(std::move(saved).error());
  }
  auto name = backup_into(vault_dir, dest_dir);
  if (!name) return std::unexpected("erreur disque");
  return std::move(*name);
}

}  // namespace ferrolanth
