#include "lib/vault_access.hpp"

#include <filesystem>
#include <system_error>

#include "common/clock.hpp"
#include "common/try.hpp"
#include "db/snapshot.hpp"
#include "lib/listing_tags.hpp"
#include "lib/lock.hpp"
#include "lib/usb_watcher.hpp"
#include "vault/lockout.hpp"
#include "vault/vault.hpp"

namespace ferrolanth {

namespace fs = std::filesystem;

namespace {

// A fresh catalogue with the stored rows, one more audit row and a first save; the database is
// still private to the unlock.
CommandResult<Database> load_catalogue(const fs::path& vault_dir, const KeyBytes& key, FileOps& ops) {
  Database db = TRY(open_catalogue_db());
  if (TRY(snapshot_exists(vault_dir))) TRY(load_snapshot(db, vault_dir, key));
  TRY(append_audit(db, unix_now(), "unlock_success", std::nullopt));
  TRY(save_snapshot(db, vault_dir, key, ops));
  // A moment of the unlock, which the key's derivation makes long anyway, rather than of the
  // first category the user opens.
  keep_link_index(db);
  return db;
}

}  // namespace

bool vault_is_initialized(const std::string& vault_dir) { return vault_exists(vault_dir); }

CommandResult<void> vault_init(const std::string& vault_dir, const std::string& usb_dir,
                               const std::string& password, FileOps& ops) {
  if (auto created = create_vault(vault_dir, usb_dir, password, ops); !created)
    return std::unexpected(std::string(display_text(created.error())));
  return {};
}

CommandResult<void> vault_unlock(AppHandle& app, AppState& state, const std::string& vault_dir,
                                 const std::string& usb_dir, const std::string& password) {
  return vault_unlock_since(app, state, state.session.load(), vault_dir, usb_dir, password);
}

CommandResult<void> vault_unlock_since(AppHandle& app, AppState& state, std::uint64_t started,
                                       const std::string& vault_dir, const std::string& usb_dir,
                                       const std::string& password) {
  const std::uint64_t locked_until = read_lockout_state(vault_dir).locked_until_unix;
  const std::uint64_t now = unix_now_u64();
  if (locked_until > now) {
    return std::unexpected("trop de tentatives, réessayez dans " + std::to_string(locked_until - now) +
                           " secondes");
  }

  auto opened = open_vault(vault_dir, usb_dir, password);
  if (!opened) {
    if (opened.error() == VaultError::BadCredentials) record_failed_attempt(vault_dir, state.file_ops);
    return std::unexpected(std::string(display_text(opened.error())));
  }
  const KeyBytes& key = *opened;  // wipes itself when the call returns, on every path

  // The save below flushes the folder, and with it this removal.
  state.file_ops.unlink((fs::path(vault_dir) / kLockoutFileName).c_str());

  // From here to the publication a lock (the page's, or a watcher's of an earlier unlock) waits, so that it never
  // meets a mix of two vaults and never writes "vault.db.enc" at the same time as this save.
  const auto transition = hold_vault_transition();
  // A lock that ran while the password was being checked wins: the user asked for the vault to be
  // locked after asking for it to open. Nothing is loaded, saved or published, and the key wipes
  // itself on return.
  if (state.session.load() != started) return std::unexpected(std::string(kVaultLocked));
  Database db = TRY(load_catalogue(vault_dir, key, state.file_ops));

  {
    auto stored = state.master_key.lock();
    if (*stored) wipe_key(**stored);
    *stored = key;
  }
  *state.vault_dir.lock() = fs::path(vault_dir);
  *state.usb_dir.lock() = fs::path(usb_dir);
  *state.db.lock() = std::move(db);
  // A new session, also over an open one: the watcher and the streams of the one replaced end.
  const std::uint64_t session = state.session.fetch_add(1) + 1;
  start_usb_watcher(app, usb_dir, session);
  return {};
}

bool vault_is_unlocked(AppState& state) { return state.master_key.lock()->has_value(); }

}  // namespace ferrolanth
