// import/bmp_decode.hpp
// A small, bounds-checked BMP decoder for thumbnails. The image library on this platform reads BMP
// only through a general-purpose loader that we do not let near untrusted bytes, so bitmaps are
// decoded here into plain 8-bit RGB. Both functions are pure and safe to call from any thread.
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
// kBmpHeaderBytes of them, or the whole file when shorter): the end of its last row of pixels, or
// for a run-length bitmap the most its stream can need, 4 bytes a pixel and 4 a row past the
// start of the pixels, plus the end code (a shorter file is read to its end); the end of the
// headers and palette where the pixels claim to start before it. None when decode_bmp would
// refuse the bitmap from its headers alone.
[[nodiscard]] std::optional<std::uint64_t> bmp_extent(std::string_view header, std::uint64_t max_pixel_bytes);

// Decodes a bitmap of 1, 2, 4, 8, 16, 24 or 32 bits per pixel: uncompressed (BI_RGB), bit fields
// (BI_BITFIELDS, BI_ALPHABITFIELDS, 16 and 32 bits) or run-length (BI_RLE8 at 8 bits, BI_RLE4 at
// 4), with an OS/2 1.x core (12-byte), OS/2 2.x (16 or 64 bytes, uncompressed) or Windows info
// (40-byte and later) header. Alpha is dropped; a palette index beyond the entries the file holds
// reads as black.
//
// Run-length bitmaps are read as ImageMagick reads them where the stream is well formed: end of
// line, end of bitmap, delta and word-padded absolute runs; pixels that a delta or an early end
// of line or of bitmap skips, and those of a stream cut off anywhere after its start (mid-code
// included), keep the first palette colour (black when the palette is empty). The format defines
// run-length bitmaps bottom-up only; a negative height is read as ImageMagick reads a complete
// stream, its rows running top to bottom. A stream that goes wrong is clipped, not refused: pixels
// that a run puts beyond the row's end, or that follow a delta beyond it, are dropped up to the
// next end of line (ImageMagick spills them into the next row), and the stream ends at a row past
// the last. Only bytes up to bmp_extent are read.
//
// None for anything else malformed or truncated (uncompressed pixels cut short, a run-length
// stream that starts beyond the end, a run-length code at a depth that does not match it), for
// embedded JPEG/PNG and other compressions, and for images whose RGB pixels would exceed
// `max_pixel_bytes`.
[[nodiscard]] std::optional<RgbImage> decode_bmp(std::string_view bytes, std::uint64_t max_pixel_bytes);

}  // namespace ferrolanth
