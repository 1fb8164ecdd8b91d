// import/image_thumbnail.hpp
// Photo thumbnails: PNG, JPEG, GIF (first frame), WebP and BMP decoded from memory or from a file,
// turned upright by their EXIF orientation, scaled by area to fit 400 x 400 (smaller pictures are
// enlarged) and encoded as baseline JPEG at quality 75. JPEG and WebP are decoded already shrunk
// where the box allows. A thumbnail is optional: every failure is "none", never an error.
// Safe to call from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ferrolanth {

inline constexpr int kThumbnailBox = 400;

// Decoded pixels (width x height x bands x sample size) beyond this are refused before decoding,
// which bounds what a hostile file can make the process allocate.
inline constexpr std::uint64_t kMaxDecodedBytes = 512ull * 1024 * 1024;

struct ThumbnailSize {
  int width;
  int height;
  friend bool operator==(const ThumbnailSize&, const ThumbnailSize&) = default;
};

// The size that fits `width` x `height` into the 400 x 400 box: f = min(400 / w, 400 / h), no cap at
// 1, each side rounded half away from zero and at least 1. Both inputs must be positive.
[[nodiscard]] ThumbnailSize thumbnail_size(int width, int height);

// The JPEG thumbnail of an image held in memory, or none for any other format (AVIF, HEIC, TIFF,
// SVG, PDF... are refused even where the library could read them), an undecodable content, an image
// beyond kMaxDecodedBytes, or an encoding failure. The format is decided by the leading bytes.
[[nodiscard]] std::optional<std::string> make_image_thumbnail(std::string_view bytes);

// The thumbnail of a photo file's whole content, which it takes over and releases when done.
[[nodiscard]] std::optional<std::string> photo_thumbnail(std::string bytes);

// The same thumbnail as make_image_thumbnail of the whole content of the regular file at `path`,
// which is read as the decoder asks for it: JPEG and PNG stream through a small buffer and are
// read only up to the end of their picture, a WebP up to the end of its RIFF chunk, a bitmap up to
// the end of its pixels; a GIF is read whole. So the decoding limit bounds the pixels, not the
// file. None also when the file cannot be opened or read.
[[nodiscard]] std::optional<std::string> photo_file_thumbnail(const std::filesystem::path& path);

}  // namespace ferrolanth
