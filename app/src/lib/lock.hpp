// lib/lock.hpp
// Locking ends the unlocked state: an audit row saying why and a last save of the catalogue, then
// the master key wiped, the database closed, both folders forgotten and every media token dropped.
#pragma once

#include <mutex>
#include <string_view>

#include "lib/app_handle.hpp"
#include "lib/app_state.hpp"
#include "lib/command_result.hpp"

namespace ferrolanth {

// Serialises the transitions of AppState between two vaults: lock_vault holds it for its whole
// run, vault_unlock from its reload to the end of its publication. A lock therefore sees the
// members of one vault only (never the key of one vault with the folder or database of another),
// and the unlock's save never interleaves with a lock's save of the same folder. Taken before any
// AppState mutex; commands never take it. One per process, as AppState is.
[[nodiscard]] std::unique_lock<std::mutex> hold_vault_transition();

// With the database, the vault folder and the master key all present: appends the audit row
// `event` and saves the snapshot with the stored key (holding master_key, then db). When either
// fails, answers that text and clears nothing. Otherwise (also when any of the three was absent)
// wipes the master key and closes the database while still holding both, so that no command can
// change or save the catalogue after the lock's row; then clears vault_dir, usb_dir and
// media_tokens one at a time, and succeeds. Safe from any thread.
[[nodiscard]] CommandResult<void> lock_vault(AppState& state, std::string_view event);

// The command: lock_vault with "lock"; after a success (also on a vault already locked) emits
// "vault-locked" with a null payload through `app`, ignoring a failed emission.
[[nodiscard]] CommandResult<void> vault_lock(AppHandle& app, AppState& state);

}  // namespace ferrolanth
