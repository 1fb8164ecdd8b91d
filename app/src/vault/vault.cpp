/*
 * Creates and opens vaults. Creation first checks that neither the header nor the key file exists,
 * then makes the folders durably and draws a new key file and random salts. It derives a
 * key-encryption key from the password and the key-file secret, wraps a fresh random master key
 * with it, and writes the key file before the header. Opening reads the header and the key file,
 * derives the same key-encryption key from the header's salts and costs, and unwraps the master
 * key.
 */
#include "vault/vault.hpp"

#include <sys/stat.h>


#include "common/clock.hpp"
#include "common/durable_file.hpp"
#include "common/posix_file.hpp"

namespace ferrolanth {
namespace {

namespace fs = std::filesystem;

// Reduces make_durable_folders to success or failure; the detail is dropped because every caller
// answers Io.
bool make_folders(FileOps& ops, const fs::path& path) { return make_durable_folders(ops, path).has_value(); }

}  // namespace

bool vault_exists(const fs::path& vault_dir) noexcept {
  struct stat st {};
  return ::stat((vault_dir / kVaultHeaderName).c_str(), &st) == 0;
}

std::expected<void, VaultError> create_vault(const fs::path& vault_dir, const fs::path& usb_dir,
                                             std::string_view password, FileOps& ops) {
  return create_vault_with_costs(vault_dir, usb_dir, password, kVaultArgon2Costs, ops);
}

std::expected<void, VaultError> create_vault_with_costs(const fs::path& vault_dir, const fs::path& usb_dir,
                                                        std::string_view password, Argon2Costs costs,
                                                        FileOps& ops) {
  if (vault_exists(vault_dir)) return std::unexpected(VaultError::AlreadyExists);
  // That file may be the only key of another vault: refuse before anything is written.
  if (key_file_present(usb_dir)) return std::unexpected(VaultError::KeyFileExists);

  if (!make_folders(ops, vault_dir)) return std::unexpected(VaultError::Io);
  for (const char* sub : {"objects", "thumbnails", "trash"}) {
    if (!make_folders(ops, vault_dir / sub)) return std::unexpected(VaultError::Io);
  }

  std::string key_file = new_key_file();
  const WipeOnExit wipe_key_file(key_file);
  // The secret is a view into key_file just after the magic, so it is wiped along with key_file
  // and needs no copy.
  const KeyView secret(reinterpret_cast<const std::uint8_t*>(key_file.data()) + kKeyFileMagic.size(), kKeySize);

  VaultHeader header;
  header.version = 1;
  header.argon2_salt = random_bytes(16);
  header.hkdf_salt = random_bytes(32);
  header.argon2_m_cost = costs.m_cost;
  header.argon2_t_cost = costs.t_cost;
  header.argon2_p_cost = costs.p_cost;

  const auto kek = derive_kek(password, secret, header.argon2_salt, costs, header.hkdf_salt);
  if (!kek) return std::unexpected(VaultError::BadCredentials);

  KeyBytes master_key;
  random_fill(master_key.data(), kKeySize);
  auto wrapped = wrap_master_key(*kek, master_key);
  // Wiped right after wrapping and before the result is checked, so the master key is cleared on
  // both paths and never leaves this function.
  wipe_key(master_key);
  if (!wrapped) return std::unexpected(VaultError::BadCredentials);
  header.mk_nonce = std::move(wrapped->nonce);
  header.wrapped_mk = std::move(wrapped->wrapped_key);

  header.created_at = unix_now_u64();
  const std::string header_text = vault_header_json(header);

  // The key folder is made only after derivation and wrapping have succeeded, so a failure there
  // leaves no new key folder.
  if (!make_folders(ops, usb_dir)) return std::unexpected(VaultError::Io);
  // The key file goes first: without the header the folder is still no vault, so a failure
  // between the two leaves nothing that looks like a vault without its key.
  if (auto written = write_key_file(usb_dir, key_file, ops); !written) return std::unexpected(written.error());
  // Keep makes this write fail rather than replace a header that appeared after the check at the
  // start.
  if (!write_whole_file(ops, vault_dir / kVaultHeaderName, vault_dir / kVaultHeaderTempName, header_text,
                        Existing::Keep)) {
    // The key opens nothing without its header and would refuse the next try: it goes too.
    ops.unlink((usb_dir / kKeyFileName).c_str());
    (void)flush_folder(ops, usb_dir);
    return std::unexpected(VaultError::Io);
  }
  return {};
}

std::expected<KeyBytes, VaultError> open_vault(const fs::path& vault_dir, const fs::path& usb_dir,
                                               std::string_view password) {
  auto text = read_file_prefix(vault_dir / kVaultHeaderName, kMaxVaultHeaderSize + 1);
  // Any failure to read the header, whether the file is missing or unreadable, is reported as
  // NotFound.
  if (!text) return std::unexpected(VaultError::NotFound);
  // One byte over the limit was asked for, so a read that long means the header is too large.
  if (text->size() > kMaxVaultHeaderSize) return std::unexpected(VaultError::CorruptHeader);
  auto header = parse_vault_header(*text);
  if (!header) return std::unexpected(VaultError::CorruptHeader);

  auto secret = read_key_file(usb_dir);
  if (!secret) return std::unexpected(secret.error());

  const Argon2Costs costs{header->argon2_m_cost, header->argon2_t_cost, header->argon2_p_cost};
  const auto kek = derive_kek(password, *secret, header->argon2_salt, costs, header->hkdf_salt);
  if (!kek) return std::unexpected(VaultError::BadCredentials);

  auto master_key = unwrap_master_key(*kek, header->mk_nonce, header->wrapped_mk);
  if (!master_key) return std::unexpected(VaultError::BadCredentials);
  return std::move(*master_key);
}

}  // namespace ferrolanth
