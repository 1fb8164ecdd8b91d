// lib/backup.hpp
// The backup of the open vault: an audit row "backup_created" and a save, then a plain copy of the
// vault folder's encrypted files into a new folder "ferrolanth-backup-<unix seconds>" inside the
// chosen destination. Nothing is decrypted and the key folder is not copied, so a backup opens
// only with the password and key file of the vault it was copied from.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

#include "lib/app_state.hpp"
#include "lib/command_result.hpp"

namespace ferrolanth {

// Copies the tree under `source` into `target` (created with its missing parents; an existing
// folder is no error). Entries are copied in listing order: symbolic links are skipped whatever
// they point to, folders are copied recursively, anything else is copied with the system's file
// copy (contents and permissions), replacing a file of the same name. The first failure ends the
// copy; what was copied stays. When `target` lies inside `source`, the listing leaves `target`
// out, so the copy never descends into its own output.
[[nodiscard]] std::expected<void, std::error_code> copy_dir_recursive(const std::filesystem::path& source,
                                                                      const std::filesystem::path& target);

// The name "ferrolanth-backup-<unix seconds>", read from the clock once, and the copy of
// `vault_dir` into that folder inside `dest_dir`. Gives the name (not the path), or the first
// failure of the copy.
[[nodiscard]] std::expected<std::string, std::error_code> backup_into(const std::filesystem::path& vault_dir,
                                                                      const std::filesystem::path& dest_dir);

// Whether `dest_dir` may receive a backup of the vault folder `vault_dir`: an absolute path that,
// with its links followed (for a folder that does not exist yet, those of its deepest existing
// ancestor), is neither the vault folder nor inside it, and whose existing part can be resolved.
// A copy there could never reach its own output. Reads only metadata; writes nothing.
[[nodiscard]] bool is_backup_destination(const std::filesystem::path& vault_dir, const std::string& dest_dir);

// The command: with master_key and vault_dir present (else "coffre verrouillé"), refuses a
// destination that is_backup_destination refuses with "chemin invalide" before anything is
// written; with db present (else "coffre verrouillé"), appends the audit row "backup_created" and
// saves the snapshot with `db` held, then runs backup_into holding no mutex. Answers the backup
// folder's name; the text of append_audit or save_snapshot; or "erreur disque" for any failure of
// the copy (the saved audit row stays). A lock during the copy does not stop it: the copy needs
// nothing of the state, and the program waits for it to end before it exits, so a backup folder
// is never left half-written by a closed window.
[[nodiscard]] CommandResult<std::string> backup_vault(AppState& state, const std::string& dest_dir);

}  // namespace ferrolanth
