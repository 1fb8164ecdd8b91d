#include "lib/backup.hpp"

#include "common/clock.hpp"
#include "db/snapshot.hpp"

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
