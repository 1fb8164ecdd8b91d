// import/sniff_media.hpp
// Recognises a photo or a video from the first bytes of a file, never from its name, and defines
// ImportError, the error of that recognition, with its French display texts.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

namespace ferrolanth {

enum class ImportError {
  UnsupportedType,  // no known signature
  Io,               // the file cannot be opened or read
};

// "type de fichier non pris en charge" / "erreur disque".
[[nodiscard]] std::string_view import_error_text(ImportError error);

enum class MediaKind { Image, Video };

// The media kind as the catalogue stores it: "photo" for images, "video" for videos.
[[nodiscard]] std::string_view media_kind_text(MediaKind kind);

struct SniffResult {
  MediaKind kind;
  std::string_view mime;  // one of eleven fixed texts, e.g. "image/jpeg", "video/mp4"
  friend bool operator==(const SniffResult&, const SniffResult&) = default;
};

// Decides from the first bytes of `header` (at most 16 are looked at). Pure; cannot fail but for
// UnsupportedType.
[[nodiscard]] std::expected<SniffResult, ImportError> sniff_bytes(std::string_view header);

// Opens `path` read-only, makes exactly one read of up to 16 bytes (a short read stands), closes the
// file and sniffs those bytes. Io when the file cannot be opened or the read fails, and for a path
// holding a NUL byte, which names no file. Changes nothing.
[[nodiscard]] std::expected<SniffResult, ImportError> sniff_media(const std::filesystem::path& path);

}  // namespace ferrolanth
