// lib/lock.hpp
// Locking ends the unlocked state: an audit row saying why and a last save of the catalogue, then
// the master key wiped, the database closed, both folders forgotten and every media token dropped.
// A lock always happens: a row or a save that fails is answered, never a reason to stay unlocked.
#pragma once

#include <mutex>
#include <string_view>

#include "db/atomic_file.hpp"
#include "lib/app_handle.hpp"
#include "lib/app_state.hpp"
#include "lib/command_result.hpp"

namespace ferrolanth {

// Serialises the transitions of AppState between two vaults: lock_vault holds it for its whole
// run, vault_unlock from its check of the session number to the end of its publication. A lock
// therefore sees the members of one vault only (never the key of one vault with the folder or
// database of another), the unlock's save never interleaves with a lock's save of the same folder,
// and no lock falls between an unlock's check and its publication. Taken before any AppState
// mutex; commands never take it. One per process, as AppState is.
[[nodiscard]] std::unique_lock<std::mutex> hold_vault_transition();

// Locks, whatever else fails: every member is empty when it returns. With the database, the vault
// folder and the master key all present, it first appends the audit row `event` and saves the
// snapshot with the stored key (holding master_key, then db; the save goes through `ops`). The
// save is tried even when the row could not be added, so that changes whose own save failed may
// still reach the file. Then, still holding both, it wipes the master key and closes the database,
// so that no command can change or save the catalogue after the lock's row, and moves AppState's
// session to a new number, also when nothing was open (an unlock in flight then publishes
// nothing; the session's watcher and streams end); then it clears vault_dir, usb_dir and
// media_tokens one at a time. Answers success when the row and the save
// both succeeded (or were skipped because a member was absent), otherwise the first failure's text
// (the lock has happened all the same). Safe from any thread, beside any command: it waits only
// for a command that holds db (a statement or a save) or a transition, never for a whole command.
[[nodiscard]] CommandResult<void> lock_vault(AppState& state, std::string_view event, FileOps& ops = system_file_ops());

// The command: lock_vault with "lock", then "vault-locked" with a null payload through `app` after
// every lock (also on a vault already locked, and after a failed save), ignoring a failed
// emission. Answers null when everything was saved, else the text of lock_vault's failure. Runs on
// the lock lane, so that it takes effect while the back-end thread runs or queues other commands;
// the command in flight meets the lock at its next step.
[[nodiscard]] CommandResult<void> vault_lock(AppHandle& app, AppState& state, FileOps& ops = system_file_ops());

}  // namespace ferrolanth
