// storage/storage_error.hpp
// The error of the encrypted file store (chunked files, safe paths, file hashing) and its French
// display texts. The underlying operating-system error is not kept.
#pragma once

#include <cstdint>
#include <string_view>

namespace ferrolanth {

enum class StorageError : std::uint8_t {
  InvalidPath,    // "chemin invalide": a refused relative path, or a root that cannot be resolved
  Io,             // "erreur disque": open, read, seek, write or folder creation failed, or a file ended early
  CorruptFile,    // "fichier chiffré corrompu": no "ZRF1" magic, or a chunk size of 0 when a range is read
  DecryptFailed,  // "échec de déchiffrement": a chunk failed authentication
};

// The French text shown to the user for `error`.
[[nodiscard]] std::string_view display_text(StorageError error) noexcept;

}  // namespace ferrolanth
