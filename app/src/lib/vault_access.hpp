// lib/vault_access.hpp
// The page's access to a vault: whether a folder holds one, creating one, unlocking one (the only
// way into the unlocked state) and whether one is open. Locking is lib/lock.hpp.
#pragma once

#include <cstdint>
#include <string>

#include "lib/app_handle.hpp"
#include "lib/app_state.hpp"
#include "lib/command_result.hpp"

namespace ferrolanth {

// Whether `vault_dir` holds "vault.header". Uses no state; never fails.
[[nodiscard]] bool vault_is_initialized(const std::string& vault_dir);

// Creates a vault in `vault_dir` with its key file in `usb_dir`; the display text of the
// VaultError on failure. Touches no state and does not unlock.
[[nodiscard]] CommandResult<void> vault_init(const std::string& vault_dir, const std::string& usb_dir,
                                             const std::string& password, FileOps& ops = system_file_ops());

// Unlocks the vault of `vault_dir` with the key file of `usb_dir`:
//   - refused with "trop de tentatives, réessayez dans N secondes" while "lockout.state" names a
//     later time (nothing else happens);
//   - a failed credential check answers the VaultError text; only BadCredentials is counted;
//   - a right one deletes "lockout.state" at once, whatever follows;
//   - a lock that has run since the unlock began (AppState's session number changed) wins: the
//     answer is "coffre verrouillé", nothing is loaded, saved or published and no watcher starts;
//   - a fresh catalogue database is filled from "vault.db.enc" (when it exists), gets the audit row
//     "unlock_success" and is saved; a failure there answers its text and leaves AppState untouched;
//   - then master_key, vault_dir, usb_dir and db are replaced one at a time (an earlier key wiped,
//     an earlier database closed unsaved; media_tokens untouched), the session gets a new number
//     and a USB watcher of that session is started.
[[nodiscard]] CommandResult<void> vault_unlock(AppHandle& app, AppState& state, const std::string& vault_dir,
                                               const std::string& usb_dir, const std::string& password);

// vault_unlock counting from `started`, a value of AppState's session read when the unlock was
// asked for: a lock that ran after that read wins over it. vault_unlock reads it as it begins.
[[nodiscard]] CommandResult<void> vault_unlock_since(AppHandle& app, AppState& state, std::uint64_t started,
                                                     const std::string& vault_dir, const std::string& usb_dir,
                                                     const std::string& password);

// Whether a master key is present.
[[nodiscard]] bool vault_is_unlocked(AppState& state);

}  // namespace ferrolanth
