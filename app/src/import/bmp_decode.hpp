// import/bmp_decode.hpp
// A small, bounds-checked BMP decoder for thumbnails. The image library on this platform reads BMP
// only through a general-purpose loader that we do not let near untrusted bytes, so bitmaps are
// decoded here into plain 8-bit RGB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ferrolanth {

struct RgbImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string pixels;  // width * height * 3 bytes, R G B, rows top to bottom
};

// Enough leading bytes of a bitmap for bmp_extent: its file header and largest info header, with
// the bit masks that may follow the 40-byte one.
inline constexpr std::size_t kBmpHeaderBytes = 14 + 124;

// How many leading bytes decode_bmp reads of the bitmap whose first bytes are `header` (at least
// kBmpHeaderBytes of them, or the whole file when shorter): the end of its last row of pixels.
// None when decode_bmp would refuse the bitmap from its headers alone.
[[nodiscard]] std::optional<std::uint64_t> bmp_extent(std::string_view header, std::uint64_t max_pixel_bytes);

// Decodes an uncompressed (BI_RGB) or bit-field (BI_BITFIELDS, BI_ALPHABITFIELDS) bitmap of 1, 4, 8,
// 16, 24 or 32 bits per pixel with a core (12-byte) or info (40-byte and later) header. Alpha is
// dropped. None for anything malformed or truncated, for run-length compressed and embedded
// JPEG/PNG bitmaps, and for images whose RGB pixels would exceed `max_pixel_bytes`.
[[nodiscard]] std::optional<RgbImage> decode_bmp(std::string_view bytes, std::uint64_t max_pixel_bytes);

}  // namespace ferrolanth
