#include "import/bmp_decode.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "import/fuzz/bmp_decode_fuzz.hpp"
#include "import/media_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace ferrolanth {
namespace {

using namespace std::string_literals;

void put16(std::string& s, std::uint32_t v) {
  s.push_back(char(v & 0xFF));
  s.push_back(char(v >> 8 & 0xFF));
}
void put32(std::string& s, std::uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}

struct Bmp {
  std::int32_t width;
  std::int32_t height;  // negative: rows stored top to bottom
  std::uint16_t bpp;
  std::uint32_t compression = 0;
  std::string after_header;  // bit masks of a 40-byte header, then the palette
  std::string pixels;        // rows as stored, padded to 4 bytes
  std::uint32_t dib_size = 40;
  std::uint32_t colours_used = 0;

  std::string file() const {
    std::string dib;
    put32(dib, dib_size);
    put32(dib, std::uint32_t(width));
    put32(dib, std::uint32_t(height));
    put16(dib, 1);
    put16(dib, bpp);
    put32(dib, compression);
    put32(dib, std::uint32_t(pixels.size()));
    put32(dib, 2835);
    put32(dib, 2835);
    put32(dib, colours_used);
    put32(dib, 0);
    dib.resize(dib_size, '\0');
    std::string out = "BM";
    const std::uint32_t offset = 14 + dib_size + std::uint32_t(after_header.size());
    put32(out, offset + std::uint32_t(pixels.size()));
    put32(out, 0);
    put32(out, offset);
    return out + dib + after_header + pixels;
  }
};

constexpr std::uint64_t kLimit = 512ull * 1024 * 1024;

std::string rgb(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(char(v));
  return s;
}

// The pixels of a decoded bitmap, or none when it does not decode.
std::optional<std::string> pixels_of(std::string_view file) {
  auto image = decode_bmp(file, kLimit);
  if (!image) return std::nullopt;
  return std::move(image->pixels);
}

std::uint32_t get32(std::string_view s, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v |= std::uint32_t(static_cast<unsigned char>(s[at + i])) << (8 * i);
  return v;
}
void set32(std::string& s, std::size_t at, std::uint32_t v) {
  std::string bytes;
  put32(bytes, v);
  s.replace(at, 4, bytes);
}

// The colours of the hand-made indexed bitmaps: sixteen, all different, none black.
std::array<int, 3> colour_of(int index) { return {10 + index * 15, 200 - index * 12, (30 + index * 53) % 256}; }

std::string palette16() {
  std::string s;
  for (int i = 0; i < 16; ++i) {
    const auto c = colour_of(i);
    s += {char(c[2]), char(c[1]), char(c[0]), '\0'};
  }
  return s;
}

// A hand-made run-length bitmap: `stream` at 8 bits a pixel (RLE8) or 4 (RLE4), sixteen colours.
enum RunLength : std::uint32_t { kRle8 = 1, kRle4 = 2 };
std::string rle(std::int32_t width, std::int32_t height, RunLength code, std::initializer_list<int> stream) {
  std::string bytes;
  for (int b : stream) bytes.push_back(char(b));
  Bmp bmp{width, height, std::uint16_t(code == kRle8 ? 8 : 4), code, palette16(), bytes};
  bmp.colours_used = 16;
  return bmp.file();
}

// Rows top to bottom of palette indices as RGB; an index of 16 or more is black.
std::string indices(std::initializer_list<std::initializer_list<int>> rows) {
  std::string s;
  for (const auto& row : rows)
    for (int index : row) {
      const auto c = index < 16 ? colour_of(index) : std::array<int, 3>{0, 0, 0};
      s += {char(c[0]), char(c[1]), char(c[2])};
    }
  return s;
}

// ImageMagick's decode of `bitmap` as 8-bit RGB, or none when it gives no picture. ImageMagick
// exits with an error for a stream that leaves pixels out, but still writes what it decoded.
std::optional<RgbImage> imagemagick_decode(std::string_view bitmap) {
  const test::TempDir dir;
  test::write_bytes(dir / "in.bmp", bitmap);
  const std::string command = "convert '" + (dir / "in.bmp").string() + "' -depth 8 ppm:'" +
                              (dir / "out.ppm").string() + "' </dev/null >/dev/null 2>&1";
  [[maybe_unused]] const int status = std::system(command.c_str());
  if (!std::filesystem::exists(dir / "out.ppm")) return std::nullopt;
  const std::string ppm = test::read_bytes(dir / "out.ppm");
  std::istringstream header(ppm);
  std::string magic;
  int maximum = 0;
  RgbImage image;
  header >> magic >> image.width >> image.height >> maximum;
  if (magic != "P6" || maximum != 255) throw std::runtime_error("ImageMagick wrote no 8-bit PPM");
  image.pixels = ppm.substr(static_cast<std::size_t>(header.tellg()) + 1);
  if (image.pixels.size() != std::size_t{image.width} * image.height * 3)
    throw std::runtime_error("ImageMagick's PPM is cut short");
  return image;
}

// decode_bmp of `bitmap` gives, pixel for pixel, ImageMagick's decode of `reference` (by default
// the same bytes; a file ImageMagick reads that holds the same picture, where it cannot read
// `bitmap` itself).
::testing::AssertionResult decodes_as_imagemagick(std::string_view bitmap, std::string_view reference = {}) {
  const auto theirs = imagemagick_decode(reference.empty() ? bitmap : reference);
  if (!theirs) return ::testing::AssertionFailure() << "ImageMagick gives no picture";
  const auto ours = decode_bmp(bitmap, kLimit);
  if (!ours) return ::testing::AssertionFailure() << "decode_bmp gives none";
  if (ours->width != theirs->width || ours->height != theirs->height)
    return ::testing::AssertionFailure() << "size " << ours->width << "x" << ours->height << ", ImageMagick's "
                                         << theirs->width << "x" << theirs->height;
  const auto [mine, its] = std::mismatch(ours->pixels.begin(), ours->pixels.end(), theirs->pixels.begin());
  if (mine == ours->pixels.end()) return ::testing::AssertionSuccess();
  const std::size_t pixel = std::size_t(mine - ours->pixels.begin()) / 3;
  const auto rgb_at = [&](const std::string& pixels) {
    std::ostringstream out;
    out << "(" << int(static_cast<unsigned char>(pixels[pixel * 3])) << ", "
        << int(static_cast<unsigned char>(pixels[pixel * 3 + 1])) << ", "
        << int(static_cast<unsigned char>(pixels[pixel * 3 + 2])) << ")";
    return out.str();
  };
  return ::testing::AssertionFailure() << "pixel (" << pixel % ours->width << ", " << pixel / ours->width << ") is "
                                       << rgb_at(ours->pixels) << ", ImageMagick's " << rgb_at(theirs->pixels);
}

TEST(DecodeBmp, ReadsTwentyFourBitRowsBottomUp) {
  // Stored bottom row first, BGR, each row padded from 6 to 8 bytes.
  const Bmp bmp{2, 2, 24, 0, "", "\x00\x00\xFF\x00\xFF\x00\0\0"s + "\xFF\x00\x00\xFF\xFF\xFF\0\0"s};
  const auto image = decode_bmp(bmp.file(), kLimit);
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->width, 2u);
  EXPECT_EQ(image->height, 2u);
  EXPECT_EQ(image->pixels, rgb({0, 0, 255, 255, 255, 255, 255, 0, 0, 0, 255, 0}));
}

TEST(DecodeBmp, ReadsTopDownRows) {
  const Bmp bmp{1, -2, 24, 0, "", "\x00\x00\xFF\0"s + "\xFF\x00\x00\0"s};
  EXPECT_EQ(pixels_of(bmp.file()), rgb({255, 0, 0, 0, 0, 255}));
}

TEST(DecodeBmp, ReadsPalettedDepths) {
  const std::string palette = "\x00\x00\x00\x00"s + "\x10\x20\x30\x00"s;  // black, then (0x30, 0x20, 0x10)
  // 1 bit: 0b01000000 -> indices 0, 1, 0; 4 bits: 0x10 -> 1, 0; 8 bits: 1, 0, 1.
  const Bmp one{3, 1, 1, 0, palette, "\x40\0\0\0"s};
  const Bmp four{2, 1, 4, 0, palette, "\x10\0\0\0"s};
  const Bmp eight{3, 1, 8, 0, palette, "\x01\x00\x01\0"s};
  EXPECT_EQ(pixels_of(one.file()), rgb({0, 0, 0, 0x30, 0x20, 0x10, 0, 0, 0}));
  EXPECT_EQ(pixels_of(four.file()), rgb({0x30, 0x20, 0x10, 0, 0, 0}));
  EXPECT_EQ(pixels_of(eight.file()), rgb({0x30, 0x20, 0x10, 0, 0, 0, 0x30, 0x20, 0x10}));
}

TEST(DecodeBmp, ReadsBitFieldsAndDropsAlpha) {
  std::string masks;
  put32(masks, 0x0000F800);  // RGB565
  put32(masks, 0x000007E0);
  put32(masks, 0x0000001F);
  const Bmp rgb565{2, 1, 16, 3, masks, "\x00\xF8\x1F\x00"s};  // pure red, pure blue
  EXPECT_EQ(pixels_of(rgb565.file()), rgb({255, 0, 0, 0, 0, 255}));

  // A V4 header carries its masks inside; the alpha byte is ignored.
  std::string v4_masks;
  put32(v4_masks, 0xFF000000);
  put32(v4_masks, 0x00FF0000);
  put32(v4_masks, 0x0000FF00);
  Bmp rgba{1, 1, 32, 3, "", "\x7F\x30\x20\x10"s, 108};
  std::string file = rgba.file();
  file.replace(54, 12, v4_masks);
  EXPECT_EQ(pixels_of(file), rgb({0x10, 0x20, 0x30}));

  const Bmp plain32{1, 1, 32, 0, "", "\x01\x02\x03\x00"s};
  EXPECT_EQ(pixels_of(plain32.file()), rgb({3, 2, 1}));
  const Bmp rgb555{1, 1, 16, 0, "", "\x1F\x7C\0\0"s};  // 0x7C1F: full red and blue
  EXPECT_EQ(pixels_of(rgb555.file()), rgb({255, 0, 255}));
}

TEST(DecodeBmp, RefusesMalformedAndOversizedBitmaps) {
  const Bmp good{2, 2, 24, 0, "", std::string(16, '\0')};
  std::string truncated = good.file();
  truncated.resize(truncated.size() - 7);
  std::string holes;
  put32(holes, 0x0000F00F);
  put32(holes, 0x000007E0);
  put32(holes, 0x0000001F);
  // The pixels would start past the end of the file (the palette is all there).
  std::string beyond_the_end = rle(2, 2, kRle8, {2, 1, 0, 1});
  set32(beyond_the_end, 10, std::uint32_t(beyond_the_end.size()) + 1);
  const struct {
    const char* label;
    std::string file;
  } cases[] = {
      {"BM alone", "BM"},
      {"header cut short", good.file().substr(0, 30)},
      {"pixels cut short", truncated},
      {"RLE8 at 4 bits a pixel", Bmp{2, 2, 4, 1, palette16(), "\x02\x01\0\x01"s}.file()},
      {"RLE4 at 8 bits a pixel", Bmp{2, 2, 8, 2, palette16(), "\x02\x11\0\x01"s}.file()},
      {"run-length stream beyond the end", beyond_the_end},
      {"run-length code in an OS/2 2.x header", Bmp{2, 2, 8, 1, palette16(), "\x02\x01\0\x01"s, 64}.file()},
      {"palette cut short", rle(2, 2, kRle8, {2, 1, 0, 1}).substr(0, 14 + 40 + 10)},
      {"embedded JPEG", Bmp{2, 2, 24, 4, "", std::string(16, '\0')}.file()},
      {"unknown depth", Bmp{2, 2, 7, 0, "", std::string(16, '\0')}.file()},
      {"zero width", Bmp{0, 2, 24, 0, "", ""}.file()},
      {"negative width", Bmp{-2, 2, 24, 0, "", std::string(16, '\0')}.file()},
      {"unknown header size", Bmp{2, 2, 24, 0, "", std::string(16, '\0'), 44}.file()},
      {"mask with holes", Bmp{1, 1, 16, 3, holes, "\0\0\0\0"s}.file()},
      {"palette beyond the file", Bmp{1, 1, 8, 0, "", "\0\0\0\0"s}.file().substr(0, 54)},
      {"huge dimensions, no pixels", Bmp{0x7FFFFFFF, 0x7FFFFFFF, 24, 0, "", ""}.file()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_FALSE(decode_bmp(c.file, kLimit).has_value());
  }
  // Within the file but beyond the pixel budget.
  EXPECT_FALSE(decode_bmp(good.file(), 11).has_value());
  EXPECT_TRUE(decode_bmp(good.file(), 12).has_value());
}

TEST(DecodeBmp, DecodesTheBitmapsImageMagickWritesAsItDoes) {
  const struct {
    const char* label;
    const char* arguments;
    std::uint32_t compression;
    std::uint16_t bpp;
    const char* coder = "BMP3";
  } cases[] = {
      {"RLE8, mostly absolute runs", "-seed 3 -size 97x61 plasma:red-blue -colors 250 -compress RLE", 1, 8},
      {"RLE8, runs split at 255", "-size 600x40 gradient:tomato-steelblue -colors 64 -compress RLE", 1, 8},
      {"RLE8, two colours", "-size 100x100 xc:red -size 100x100 xc:blue +append -type Palette -compress RLE", 1, 8},
      {"RLE8, one pixel wide", "-size 1x50 gradient:red-blue -colors 30 -compress RLE", 1, 8},
      {"8 bits", "-seed 3 -size 97x61 plasma:red-blue -colors 250 -compress none", 0, 8},
      {"4 bits", "-size 37x13 gradient:red-blue -colors 12 -type Palette", 0, 4},
      {"1 bit", "-size 33x9 pattern:gray50 -type Palette", 0, 1},
      {"24 bits", "-size 31x17 gradient:tomato-steelblue -type TrueColor", 0, 24},
      {"OS/2 1.x core header", "-size 37x13 gradient:red-blue -colors 12 -type Palette", 0, 4, "BMP2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string bitmap = test::imagemagick_bitmap(c.arguments, c.coder);
    const bool core = get32(bitmap, 14) == 12;
    ASSERT_EQ(core ? 0u : get32(bitmap, 30), c.compression) << "the fixture's compression";
    ASSERT_EQ(std::uint8_t(bitmap[core ? 24 : 28]), c.bpp) << "the fixture's depth";
    EXPECT_TRUE(decodes_as_imagemagick(bitmap));
  }
}

TEST(DecodeBmp, ReadsRunLengthStreamsAsImageMagickDoes) {
  const struct {
    const char* label;
    std::string bitmap;
  } cases[] = {
      {"rows ended by end of line", rle(4, 3, kRle8, {4, 1, 0, 0, 2, 2, 2, 3, 0, 0, 0, 3, 1, 2, 3, 0, 1, 1, 0, 1})},
      {"no end of bitmap after the last row", rle(4, 3, kRle8, {4, 1, 0, 0, 4, 2, 0, 0, 4, 3, 0, 0})},
      {"deltas right and down", rle(6, 3, kRle8, {1, 1, 0, 2, 2, 1, 2, 2, 0, 2, 0, 1, 1, 3, 0, 1})},
      {"a delta of nothing", rle(4, 1, kRle8, {1, 1, 0, 2, 0, 0, 1, 2, 0, 1})},
      {"a delta below the last row", rle(4, 3, kRle8, {1, 1, 0, 2, 0, 5, 1, 2, 0, 1})},
      {"early ends of line", rle(4, 3, kRle8, {1, 1, 0, 0, 1, 2, 0, 0, 1, 3, 0, 1})},
      {"an early end of bitmap", rle(4, 3, kRle8, {4, 1, 0, 0, 1, 2, 0, 1})},
      {"rows beyond the last", rle(4, 2, kRle8, {4, 1, 0, 0, 4, 2, 0, 0, 4, 3, 0, 1})},
      {"odd absolute runs and their padding",
       rle(5, 2, kRle8, {0, 3, 1, 2, 3, 0, 2, 4, 0, 0, 0, 5, 5, 6, 7, 8, 9, 0, 0, 1})},
      {"cut after a run", rle(4, 3, kRle8, {4, 1, 0, 0, 1, 2})},
      {"cut inside a run", rle(4, 3, kRle8, {4, 1, 3})},
      {"cut after an escape", rle(4, 3, kRle8, {4, 1, 0})},
      {"cut inside a delta", rle(4, 3, kRle8, {4, 1, 0, 2, 1})},
      {"cut inside an absolute run", rle(4, 3, kRle8, {4, 1, 0, 0, 0, 4, 2, 3})},
      {"cut before an absolute run's padding", rle(4, 3, kRle8, {4, 1, 0, 0, 0, 3, 2, 3, 1})},
      {"an empty stream", rle(4, 3, kRle8, {})},
      {"an end of bitmap alone", rle(4, 3, kRle8, {0, 1})},
      {"top-down", rle(4, -3, kRle8, {4, 1, 0, 0, 4, 2, 0, 0, 4, 3, 0, 1})},
      {"top-down with a short first row", rle(4, -3, kRle8, {3, 1, 0, 0, 4, 2, 0, 0, 4, 3, 0, 1})},
      {"RLE4 odd runs of two alternating colours",
       rle(7, 2, kRle4, {3, 0x12, 0, 3, 0x31, 0x20, 1, 0x3F, 0, 0, 0, 5, 0x12, 0x30, 0x20, 0, 2, 0x31, 0, 1})},
      {"RLE4 deltas and an early end of line", rle(6, 3, kRle4, {2, 0x11, 0, 2, 2, 1, 2, 0x23, 0, 0, 1, 0x30, 0, 1})},
      {"RLE4 absolute runs of whole words", rle(6, 1, kRle4, {0, 4, 0x12, 0x34, 2, 0x56, 0, 1})},
      {"RLE4 an absolute run padded", rle(8, 1, kRle4, {0, 6, 0x12, 0x34, 0x56, 0, 2, 0x78, 0, 1})},
      {"RLE4 cut inside an absolute run", rle(6, 2, kRle4, {0, 5, 0x12, 0x34})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_TRUE(decodes_as_imagemagick(c.bitmap));
  }
}

// `bitmap` (a BMP3 of ImageMagick at 4 bits a pixel, bottom-up, with no index above 3) stored at 2
// bits a pixel, which ImageMagick neither writes nor reads.
std::string at_two_bits(std::string_view bitmap) {
  if (std::uint8_t(bitmap[28]) != 4) throw std::runtime_error("not a 4-bit bitmap");
  const std::uint32_t width = get32(bitmap, 18);
  const std::uint32_t height = get32(bitmap, 22);
  const std::uint32_t offset = get32(bitmap, 10);
  const std::uint32_t stride4 = (width * 4 + 31) / 32 * 4;
  const std::uint32_t stride2 = (width * 2 + 31) / 32 * 4;
  std::string rows(std::size_t{stride2} * height, '\0');
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      const int index = static_cast<unsigned char>(bitmap[offset + y * stride4 + x / 2]) >> (x % 2 ? 0 : 4) & 0x0F;
      if (index > 3) throw std::runtime_error("an index needs more than 2 bits");
      rows[y * stride2 + x / 4] = char(rows[y * stride2 + x / 4] | index << (6 - 2 * (x % 4)));
    }
  Bmp two{std::int32_t(width), std::int32_t(height), 2, 0, std::string(bitmap.substr(54, 16)), rows};
  two.colours_used = 4;
  return two.file();
}

// `bitmap` (a BMP3, 40-byte header) with its header cut to the 16 bytes of the short OS/2 2.x form.
std::string with_short_os2_header(std::string bitmap) {
  bitmap.erase(14 + 16, 24);
  set32(bitmap, 2, std::uint32_t(bitmap.size()));
  set32(bitmap, 10, get32(bitmap, 10) - 24);
  set32(bitmap, 14, 16);
  return bitmap;
}

TEST(DecodeBmp, ReadsTwoBitPalettesAndShortOs2HeadersAsImageMagickReadsTheSamePictures) {
  const std::string four_colours = test::imagemagick_bitmap("-size 37x13 gradient:red-blue -colors 4 -type Palette");
  const std::string plasma = test::imagemagick_bitmap("-seed 3 -size 29x11 plasma:red-blue -colors 200 -compress none");
  const std::string true_colour = test::imagemagick_bitmap("-size 31x17 gradient:tomato-steelblue -type TrueColor");
  const struct {
    const char* label;
    std::string bitmap;
    std::string reference;  // the same picture in a form ImageMagick reads
  } cases[] = {
      {"2 bits", at_two_bits(four_colours), four_colours},
      {"OS/2 2.x 16-byte header, 8 bits", with_short_os2_header(plasma), plasma},
      {"OS/2 2.x 16-byte header, 24 bits", with_short_os2_header(true_colour), true_colour},
      {"OS/2 2.x 16-byte header, 2 bits", with_short_os2_header(at_two_bits(four_colours)), four_colours},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_TRUE(decodes_as_imagemagick(c.bitmap, c.reference));
  }
}

TEST(DecodeBmp, ClipsRunLengthStreamsThatGoWrong) {
  // Where ImageMagick spills a run past the row's end into the next row (or keeps the stored row
  // order of a top-down stream that is cut short), the pixels are dropped at the row's end and
  // rows stay top-down. Bytes past bmp_extent are not read: 4 bytes a pixel and 4 a row, plus 2.
  const struct {
    const char* label;
    std::string bitmap;
    std::string expected;
  } cases[] = {
      {"a run past the row's end", rle(4, 3, kRle8, {6, 1, 2, 2, 0, 0, 1, 3, 0, 1}),
       indices({{0, 0, 0, 0}, {3, 0, 0, 0}, {1, 1, 1, 1}})},
      {"an absolute run past the row's end", rle(4, 3, kRle8, {0, 6, 1, 2, 3, 1, 2, 3, 1, 2, 0, 1}),
       indices({{0, 0, 0, 0}, {0, 0, 0, 0}, {1, 2, 3, 1}})},
      {"a delta past the row's end", rle(4, 3, kRle8, {1, 1, 0, 2, 5, 0, 1, 2, 0, 0, 1, 3, 0, 1}),
       indices({{0, 0, 0, 0}, {3, 0, 0, 0}, {1, 0, 0, 0}})},
      {"RLE4 run past the row's end", rle(3, 1, kRle4, {5, 0x12, 0, 1}), indices({{1, 2, 1}})},
      {"top-down, cut short", rle(4, -3, kRle8, {4, 1, 0, 0, 3, 2}),
       indices({{1, 1, 1, 1}, {2, 2, 2, 0}, {0, 0, 0, 0}})},
      {"an index beyond the palette", rle(4, 1, kRle8, {2, 1, 2, 20, 0, 1}), indices({{1, 1, 16, 16}})},
      {"a run that ends at the extent", rle(2, 1, kRle8, {0, 2, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 1, 1}),
       indices({{1, 0}})},
      {"a run past the extent", rle(2, 1, kRle8, {0, 2, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 1, 1}),
       indices({{0, 0}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto image = decode_bmp(c.bitmap, kLimit);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->pixels, c.expected);
  }
}

TEST(BmpExtent, CoversWhatTheDecoderReads) {
  // Uncompressed: up to the last row's pixels, its padding left out; run-length: the longest
  // stream that writes or skips each pixel once.
  const Bmp rows{3, 2, 24, 0, "", std::string(24, '\0')};
  EXPECT_EQ(bmp_extent(rows.file(), kLimit), 54u + 12 + 9);
  const std::string stream = rle(5, 3, kRle8, {0, 1});
  EXPECT_EQ(bmp_extent(stream, kLimit), 14u + 40 + 64 + 4 * 15 + 4 * 3 + 2);
  EXPECT_EQ(bmp_extent(stream.substr(0, kBmpHeaderBytes), kLimit), bmp_extent(stream, kLimit));
  EXPECT_EQ(bmp_extent(rle(5, 3, kRle4, {0, 1}).substr(0, 30), kLimit), std::nullopt);

  // Pixels said to start at the file's first byte: the headers beyond them are read all the same.
  std::string early = Bmp{4, 2, 8, 0, palette16(), std::string(8, '\x01')}.file();
  set32(early, 10, 0);
  ASSERT_EQ(bmp_extent(early, kLimit), 54u);
  const auto whole = decode_bmp(early, kLimit);
  const auto cut = decode_bmp(early.substr(0, 54), kLimit);
  ASSERT_TRUE(whole.has_value());
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(cut->pixels, whole->pixels);
}

TEST(DecodeBmpFuzzSeeds, KeepTheDecodersContract) {
  // The fuzz target's checks over its seeds, which are all bitmaps, so that they run with every
  // build and sanitizer.
  const std::filesystem::path seeds = std::filesystem::path(FERROLANTH_IMPORT_FUZZ) / "seeds";
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(seeds)) {
    SCOPED_TRACE(entry.path().filename().string());
    const std::string bytes = test::read_bytes(entry.path());
    EXPECT_TRUE(decode_bmp(bytes, fuzz::kFuzzPixelBudget).has_value());
    EXPECT_EQ(fuzz::bmp_decode_contract_broken(bytes), std::nullopt);
    ++count;
  }
  EXPECT_GE(count, 15u);
}

}  // namespace
}  // namespace ferrolanth
