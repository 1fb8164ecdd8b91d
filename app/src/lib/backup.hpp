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

namespace ferrolanth {

// Copies the tree under `source` into `target` (created with its missing parents; an existing
// folder is no error). Entries are copied in listing order: symbolic links are skipped whatever
// they point to, folders are copied recursively, anything else is copied with the system's file
// copy (contents and permissions), replacing a file of the same name. The first failure ends the
// copy; what was copied stays. When `target` lies inside `source`, the listing leaves `target`
// out, so the copy never descends into its own output.
[[nodiscard]] std::expected<void, std::error_code> copy_dir_recursive(const std::filesystem::path& source,
                                                                      const std::filesystem::path& target);

}  // namespace ferrolanth
