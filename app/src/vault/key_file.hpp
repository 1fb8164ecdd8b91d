// vault/key_file.hpp
// The key file "ferrolanth.key" in the key folder: exactly 36 bytes, "ZRK1" and then the 32-byte
// key-file secret, stored unencrypted.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "common/posix_file.hpp"
#include "crypto/key_bytes.hpp"
#include "vault/vault_error.hpp"

namespace ferrolanth {

inline constexpr std::string_view kKeyFileName = "ferrolanth.key";
// Where the key file is written before it takes its name.
inline constexpr std::string_view kKeyFileTempName = "ferrolanth.key.tmp";

// The secret of the key file in `usb_dir`. BadKeyFile when it cannot be read, is not exactly 36
// bytes long (at most 37 bytes are read) or does not begin with "ZRK1". Every copy of the secret
// made here is wiped; the caller owns the returned one.
[[nodiscard]] std::expected<KeyBytes, VaultError> read_key_file(const std::filesystem::path& usb_dir);

// True when something (a file, a folder, a dangling link) already has the key file's name in
// `usb_dir`. False when nothing does or the folder cannot be looked at.
[[nodiscard]] bool key_file_present(const std::filesystem::path& usb_dir) noexcept;

// Writes `content` (from new_key_file) as the key file in `usb_dir`, which must exist, through
// `ops`: whole or not at all (a temporary beside it, flushed, renamed into place, the folder
// flushed; mode 0600), and never over an existing key, not even one made by a race: KeyFileExists
// then, Io for any other failure, which leaves no key file of this call behind.
[[nodiscard]] std::expected<void, VaultError> write_key_file(const std::filesystem::path& usb_dir,
                                                             std::string_view content,
                                                             FileOps& ops = system_file_ops());

}  // namespace ferrolanth
