#include "import/bmp_decode.hpp"

#include <gtest/gtest.h>

#include <string>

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
    put32(dib, 0);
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
  EXPECT_EQ(decode_bmp(bmp.file(), kLimit)->pixels, rgb({255, 0, 0, 0, 0, 255}));
}

TEST(DecodeBmp, ReadsPalettedDepths) {
  const std::string palette = "\x00\x00\x00\x00"s + "\x10\x20\x30\x00"s;  // black, then (0x30, 0x20, 0x10)
  // 1 bit: 0b01000000 -> indices 0, 1, 0; 4 bits: 0x10 -> 1, 0; 8 bits: 1, 0, 1.
  const Bmp one{3, 1, 1, 0, palette, "\x40\0\0\0"s};
  const Bmp four{2, 1, 4, 0, palette, "\x10\0\0\0"s};
  const Bmp eight{3, 1, 8, 0, palette, "\x01\x00\x01\0"s};
  EXPECT_EQ(decode_bmp(one.file(), kLimit)->pixels, rgb({0, 0, 0, 0x30, 0x20, 0x10, 0, 0, 0}));
  EXPECT_EQ(decode_bmp(four.file(), kLimit)->pixels, rgb({0x30, 0x20, 0x10, 0, 0, 0}));
  EXPECT_EQ(decode_bmp(eight.file(), kLimit)->pixels, rgb({0x30, 0x20, 0x10, 0, 0, 0, 0x30, 0x20, 0x10}));
}

TEST(DecodeBmp, ReadsBitFieldsAndDropsAlpha) {
  std::string masks;
  put32(masks, 0x0000F800);  // RGB565
  put32(masks, 0x000007E0);
  put32(masks, 0x0000001F);
  const Bmp rgb565{2, 1, 16, 3, masks, "\x00\xF8\x1F\x00"s};  // pure red, pure blue
  EXPECT_EQ(decode_bmp(rgb565.file(), kLimit)->pixels, rgb({255, 0, 0, 0, 0, 255}));

  // A V4 header carries its masks inside; the alpha byte is ignored.
  std::string v4_masks;
  put32(v4_masks, 0xFF000000);
  put32(v4_masks, 0x00FF0000);
  put32(v4_masks, 0x0000FF00);
  Bmp rgba{1, 1, 32, 3, "", "\x7F\x30\x20\x10"s, 108};
  std::string file = rgba.file();
  file.replace(54, 12, v4_masks);
  EXPECT_EQ(decode_bmp(file, kLimit)->pixels, rgb({0x10, 0x20, 0x30}));

  const Bmp plain32{1, 1, 32, 0, "", "\x01\x02\x03\x00"s};
  EXPECT_EQ(decode_bmp(plain32.file(), kLimit)->pixels, rgb({3, 2, 1}));
  const Bmp rgb555{1, 1, 16, 0, "", "\x1F\x7C\0\0"s};  // 0x7C1F: full red and blue
  EXPECT_EQ(decode_bmp(rgb555.file(), kLimit)->pixels, rgb({255, 0, 255}));
}

TEST(DecodeBmp, RefusesMalformedAndOversizedBitmaps) {
  const Bmp good{2, 2, 24, 0, "", std::string(16, '\0')};
  std::string truncated = good.file();
  truncated.resize(truncated.size() - 7);
  std::string holes;
  put32(holes, 0x0000F00F);
  put32(holes, 0x000007E0);
  put32(holes, 0x0000001F);
  const struct {
    const char* label;
    std::string file;
  } cases[] = {
      {"BM alone", "BM"},
      {"header cut short", good.file().substr(0, 30)},
      {"pixels cut short", truncated},
      {"run-length compressed", Bmp{2, 2, 8, 1, std::string(1024, '\0'), std::string(16, '\0')}.file()},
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

}  // namespace
}  // namespace ferrolanth
