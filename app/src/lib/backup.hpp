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
// folder is no error) through `ops`. Symbolic links are skipped whatever they point to, folders are
// made (0700) and copied recursively, anything else is copied with sendfile (contents and
// permissions), replacing a file of the same name; the files are copied a few at a time on helper
// threads, joined before the answer. Every file copied, every folder of the copy and the folders
// above those made for `target` are flushed before an ok answer. The first failure ends the copy
// (copies already begun finish); what was copied stays. When `target` lies inside `source`, the
// listing leaves `target` out, so the copy never descends into its own output.
[[nodiscard]] std::expected<void, std::error_code> copy_dir_recursive(const std::filesystem::path& source,
                                                                      const std::filesystem::path& target,
                                                                      FileOps& ops = system_file_ops());

// Makes `dest_dir` (with its parents) and in it a new folder "ferrolanth-backup-<unix seconds>"
// that no earlier backup has: when the current second's name is taken (a backup in that same
// second), it waits for the clock's next second and takes that, up to five seconds, then fails
// with EEXIST. Copies `vault_dir` into it, then flushes `dest_dir`, so an ok answer is on the
// disk. Gives the name (not the path), or the first failure; a failure writes only into the new
// folder.
[[nodiscard]] std::expected<std::string, std::error_code> backup_into(const std::filesystem::path& vault_dir,
                                                                      const std::filesystem::path& dest_dir,
                                                                      FileOps& ops = system_file_ops());

// Whether `dest_dir` may receive a backup of the vault folder `vault_dir`: an absolute path that,
// with its links followed (for a folder that does not exist yet, those of its deepest existing
// ancestor), is neither the vault folder nor inside it, and whose existing part can be resolved.
// A copy there could never reach its own output. Reads only metadata; writes nothing.
[[nodiscard]] bool is_backup_destination(const std::filesystem::path& vault_dir, const std::string& dest_dir);

// The command: with master_key and vault_dir present (else "coffre verrouillé"), refuses a
// destination that is_backup_destination refuses with "chemin invalide" before anything is
// written; with db present (else "coffre verrouillé"), appends the audit row "backup_created" and
// saves the snapshot with `db` held, then runs backup_into holding no mutex (both through the
// state's file operations). Answers the backup folder's name; the text of append_audit or
// save_snapshot; or "erreur disque" for any failure of the copy or its flushes (the saved audit
// row stays). A lock during the copy does not stop it: the copy needs
// nothing of the state, and the program waits for it to end before it exits, so a backup folder
// is never left half-written by a closed window.
[[nodiscard]] CommandResult<std::string> backup_vault(AppState& state, const std::string& dest_dir);

}  // namespace ferrolanth
