/*
 * Reads, detects and writes the key folder's key file. Reading checks the exact size and the
 * magic, and returns only the secret that follows the magic. Writing goes through write_whole_file
 * with Existing::Keep, so an existing key is never replaced.
 */
#include "vault/key_file.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "common/durable_file.hpp"
#include "common/posix_file.hpp"
#include "crypto/crypto.hpp"

namespace ferrolanth {

std::expected<KeyBytes, VaultError> read_key_file(const std::filesystem::path& usb_dir) {
  // One byte more than a key file holds tells a 37-byte file from a 36-byte one.
  auto content = read_file_prefix(usb_dir / kKeyFileName, kKeyFileSize + 1);
  if (!content) return std::unexpected(VaultError::BadKeyFile);
  // The raw content holds the secret, so it is wiped on every return, the refusing ones included.
  const WipeOnExit wipe(*content);
  if (content->size() != kKeyFileSize || !content->starts_with(kKeyFileMagic))
    return std::unexpected(VaultError::BadKeyFile);
  return KeyBytes(KeyView(reinterpret_cast<const std::uint8_t*>(content->data()) + kKeyFileMagic.size(), kKeySize));
}

bool key_file_present(const std::filesystem::path& usb_dir) noexcept {
  struct stat st {};
  // lstat rather than stat, so a dangling link also counts as present.
  return ::lstat((usb_dir / kKeyFileName).c_str(), &st) == 0;
}

std::expected<void, VaultError> write_key_file(const std::filesystem::path& usb_dir, std::string_view content,
                                               FileOps& ops) {
  auto written = write_whole_file(ops, usb_dir / kKeyFileName, usb_dir / kKeyFileTempName, content, Existing::Keep);
  // EEXIST means something already held the key file's name; every other failure is Io.
  if (!written) return std::unexpected(written.error() == EEXIST ? VaultError::KeyFileExists : VaultError::Io);
  return {};
}

}  // namespace ferrolanth
