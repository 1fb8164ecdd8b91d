// vault/vault.hpp
// A vault is a folder holding "vault.header"; it opens only together with the key file
// "ferrolanth.key" of its key folder. create_vault lays out a new vault and its key file,
// open_vault checks a password and a key file and gives the master key, vault_exists tells
// whether a folder holds a vault. Folders are used as given, absolute or relative.
// No state, no lock: the system never runs two of these at once.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "common/posix_file.hpp"
#include "crypto/crypto.hpp"
#include "crypto/key_bytes.hpp"
#include "vault/key_file.hpp"
#include "vault/vault_error.hpp"
#include "vault/vault_header.hpp"

namespace ferrolanth {

// True when the metadata of "vault.header" in `vault_dir` can be read (links followed; a folder
// of that name counts too). Never fails.
[[nodiscard]] bool vault_exists(const std::filesystem::path& vault_dir) noexcept;

// Creates `vault_dir` (with parents) and its folders "objects", "thumbnails" and "trash", a new
// key file in `usb_dir` (created with parents) and then "vault.header", with the Argon2id costs
// of a new vault. `password` is UTF-8. AlreadyExists when the folder holds "vault.header",
// KeyFileExists when `usb_dir` already holds "ferrolanth.key" (both before anything is written),
// Io when a folder or file cannot be made or flushed, BadCredentials when the key derivation
// fails. Every file and folder made is flushed (files whole through a temporary, folders 0700)
// before the answer, through `ops`. A failure leaves no key file and no header of this call, so
// the same call can be made again at once; folders already made stay. The folder is a vault only
// once the header is written. The new master key is wiped, not returned: open the vault to use it.
[[nodiscard]] std::expected<void, VaultError> create_vault(const std::filesystem::path& vault_dir,
                                                           const std::filesystem::path& usb_dir,
                                                           std::string_view password,
                                                           FileOps& ops = system_file_ops());

// create_vault with other Argon2id costs, which the header records: for tests and tools that
// need a vault quickly (e.g. {64, 1, 1}). The program itself always uses create_vault above.
[[nodiscard]] std::expected<void, VaultError> create_vault_with_costs(const std::filesystem::path& vault_dir,
                                                                      const std::filesystem::path& usb_dir,
                                                                      std::string_view password, Argon2Costs costs,
                                                                      FileOps& ops = system_file_ops());

// The master key of the vault in `vault_dir`, from `password` and the key file in `usb_dir`.
// NotFound when "vault.header" cannot be read; CorruptHeader when it is larger than 64 KiB or not
// a valid header; BadKeyFile for an unreadable or malformed key file; BadCredentials when the key
// derivation refuses the header's values or the master key does not unwrap (a wrong password and
// a wrong key-file secret cannot be told apart). Writes nothing; intermediate keys are wiped.
[[nodiscard]] std::expected<KeyBytes, VaultError> open_vault(const std::filesystem::path& vault_dir,
                                                             const std::filesystem::path& usb_dir,
                                                             std::string_view password);

}  // namespace ferrolanth
