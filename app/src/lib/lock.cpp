#include "lib/lock.hpp"

#include "common/clock.hpp"
#include "db/snapshot.hpp"

namespace ferrolanth {

std::unique_lock<std::mutex> hold_vault_transition() {
  static std::mutex transition;
  return std::unique_lock(transition);
}

CommandResult<void> lock_vault(AppState& state, std::string_view event) {
  const auto transition = hold_vault_transition();

  std::optional<std::filesystem::path> vault_dir;
  {
    auto dir = state.vault_dir.lock();
    vault_dir = *dir;
  }
  {
    auto key = state.master_key.lock();
    auto db = state.db.lock();
    if (*db && vault_dir && *key) {
      if (auto added = append_audit(**db, unix_now(), event, std::nullopt); !added)
        return std::unexpected(std::move(added).error());
      if (auto saved = save_snapshot(**db, *vault_dir, **key); !saved)
        return std::unexpected(std::move(saved).error());
    }
    // Cleared before either mutex is released: a command that runs from here on finds the vault
    // locked, so nothing is ever saved after the lock's own audit row.
    if (*key) wipe_key(**key);
    key->reset();
    db->reset();
  }
  state.vault_dir.lock()->reset();
  state.usb_dir.lock()->reset();
  state.media_tokens.lock()->clear();
  return {};
}

CommandResult<void> vault_lock(AppHandle& app, AppState& state) {
  if (auto locked = lock_vault(state, "lock"); !locked) return locked;
  (void)app.emit("vault-locked", "null");
  return {};
}

}  // namespace ferrolanth
