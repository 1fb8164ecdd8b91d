/*
 * Gives the French display text of each StorageError; a value that no case matches falls back to
 * the Io text.
 */
#include "storage/storage_error.hpp"

namespace ferrolanth {

std::string_view display_text(StorageError error) noexcept {
  switch (error) {
    case StorageError::InvalidPath: return "chemin invalide";
    case StorageError::Io: return "erreur disque";
    case StorageError::CorruptFile: return "fichier chiffré corrompu";
    case StorageError::DecryptFailed: return "échec de déchiffrement";
  }
  return "erreur disque";
}

}  // namespace ferrolanth
