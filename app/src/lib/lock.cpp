#include "lib/lock.hpp"

#include "common/clock.hpp"
#include "db/snapshot.hpp"

namespace ferrolanth {

std::unique_lock<std::mutex> hold_vault_transition() {
  static std::mutex transition;
  return std::unique_lock(transition);
}

CommandResult<void> lock_vault(AppState& state, std::string_view event, FileOps& ops) {
  const auto transition = hold_vault_transition();

  std::optional<std::filesystem::path> vault_dir;
  {
    auto dir = state.vault_dir.lock();
    vault_dir = *dir;
  }
  CommandResult<void> saved;
  {
    auto key = state.master_key.lock();
    auto db = state.db.lock();
    if (*db && vault_dir && *key) {
      saved = append_audit(**db, unix_now(), event, std::nullopt);
      auto written = save_snapshot(**db, *vault_dir, **key, ops);
      if (saved && !written) saved = std::unexpected(std::move(written).error());
    }
    // Cleared before either mutex is released: a command that runs from here on finds the vault
    // locked, so nothing is ever saved after the lock's own audit row.
    if (*key) wipe_key(**key);
    key->reset();
    db->reset();
    // Always, also on a vault already locked: an unlock that is still checking its password meets
    // a new number and publishes nothing, and the watchers and streams of the session end.
    state.session.fetch_add(1);
  }
  state.vault_dir.lock()->reset();
  state.usb_dir.lock()->reset();
  state.media_tokens.lock()->clear();
  return saved;
}

CommandResult<void> vault_lock(AppHandle& app, AppState& state, FileOps& ops) {
  auto locked = lock_vault(state, "lock", ops);
  (void)app.emit("vault-locked", "null");
  return locked;
}

}  // namespace ferrolanth
