/*
 * Gives the French display text of each VaultError; a value that no case matches falls back to the
 * Io text "erreur disque".
 */
#include "vault/vault_error.hpp"

namespace ferrolanth {

std::string_view display_text(VaultError error) noexcept {
  switch (error) {
    case VaultError::AlreadyExists: return "le coffre existe déjà à cet emplacement";
    case VaultError::NotFound: return "aucun coffre trouvé à cet emplacement";
    case VaultError::BadKeyFile: return "clé USB introuvable ou invalide";
    case VaultError::BadCredentials: return "mot de passe ou clé USB incorrect";
    case VaultError::Io: return "erreur disque";
    case VaultError::CorruptHeader: return "en-tête de coffre corrompu";
    case VaultError::KeyFileExists: return "une clé existe déjà dans ce dossier";
  }
  return "erreur disque";
}

}  // namespace ferrolanth
