// vault/vault_error.hpp
// The error of creating and opening a vault, with its French display texts.
#pragma once

#include <cstdint>
#include <string_view>

namespace ferrolanth {

enum class VaultError : std::uint8_t {
  AlreadyExists,   // "le coffre existe déjà à cet emplacement": the folder already holds "vault.header"
  NotFound,        // "aucun coffre trouvé à cet emplacement": "vault.header" cannot be read
  BadKeyFile,      // "clé USB introuvable ou invalide": key file unreadable, not 36 bytes or not "ZRK1"
  BadCredentials,  // "mot de passe ou clé USB incorrect": key derivation or unwrapping failed
  Io,              // "erreur disque": creating a folder or writing a file failed during creation
  CorruptHeader,   // "en-tête de coffre corrompu": "vault.header" is not a valid VaultHeader
  KeyFileExists,   // "une clé existe déjà dans ce dossier": creation would overwrite a key file
};

// The French text shown to the user for `error`.
[[nodiscard]] std::string_view display_text(VaultError error) noexcept;

}  // namespace ferrolanth
