#include "import/bmp_decode.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <vector>

namespace ferrolanth {
namespace {

constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiRle8 = 1;
constexpr std::uint32_t kBiRle4 = 2;
constexpr std::uint32_t kBiBitfields = 3;
constexpr std::uint32_t kBiAlphaBitfields = 6;

// Little-endian reads that refuse to run past the end.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  bool has(std::uint64_t offset, std::uint64_t size) const {
    return offset <= bytes_.size() && size <= bytes_.size() - offset;
  }
  std::uint32_t u8(std::uint64_t at) const { return static_cast<unsigned char>(bytes_[at]); }
  std::uint32_t u16(std::uint64_t at) const { return u8(at) | u8(at + 1) << 8; }
  std::uint32_t u32(std::uint64_t at) const { return u16(at) | u16(at + 2) << 16; }
  std::string_view bytes() const { return bytes_; }

 private:
  std::string_view bytes_;
};

// One channel of a bit-field pixel: a contiguous mask, scaled to 0..255.
struct Channel {
  std::uint32_t shift = 0;
  std::uint32_t bits = 0;

  static std::optional<Channel> from_mask(std::uint32_t mask) {
    if (mask == 0) return Channel{};
    const auto shift = static_cast<std::uint32_t>(std::countr_zero(mask));
    const std::uint32_t field = mask >> shift;
    if ((field & (field + 1)) != 0) return std::nullopt;  // holes in the mask
    return Channel{shift, static_cast<std::uint32_t>(std::popcount(field))};
  }

  std::uint8_t value(std::uint32_t pixel) const {
    if (bits == 0) return 0;
    const std::uint64_t max = (std::uint64_t{1} << bits) - 1;
    const std::uint64_t v = (pixel >> shift) & max;
    return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
  }
};

struct Header {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool top_down = false;
  std::uint32_t bpp = 0;
  std::uint32_t compression = kBiRgb;
  std::uint32_t colours_used = 0;
  std::uint64_t palette_offset = 0;
  std::uint32_t palette_entry_size = 4;
  std::array<std::uint32_t, 3> masks{};  // red, green, blue; zero when absent
};

// The sizes of the info headers read: 16 (OS/2 2.x cut after its depth), 40 (Windows 3), 52 and
// 56 (with bit masks), 64 (OS/2 2.x in full), 108 and 124 (Windows 4 and 5).
bool info_header_size(std::uint32_t size) {
  return size == 16 || size == 40 || size == 52 || size == 56 || size == 64 || size == 108 || size == 124;
}

std::optional<Header> read_header(const Reader& r) {
  if (!r.has(0, 18) || r.u8(0) != 'B' || r.u8(1) != 'M') return std::nullopt;
  const std::uint32_t dib_size = r.u32(14);
  Header h;
  if (dib_size == 12) {
    if (!r.has(14, 12)) return std::nullopt;
    h.width = r.u16(18);
    h.height = r.u16(20);
    h.bpp = r.u16(24);
    h.palette_entry_size = 3;
  } else if (info_header_size(dib_size)) {
    if (!r.has(14, dib_size)) return std::nullopt;
    const auto width = static_cast<std::int32_t>(r.u32(18));
    const auto height = static_cast<std::int32_t>(r.u32(22));
    if (width <= 0 || height == 0 || height == INT32_MIN) return std::nullopt;
    h.width = static_cast<std::uint32_t>(width);
    h.top_down = height < 0;
    h.height = static_cast<std::uint32_t>(height < 0 ? -height : height);
    h.bpp = r.u16(28);
    // The 16-byte header ends here: uncompressed, with a full palette.
    if (dib_size > 16) {
      h.compression = r.u32(30);
      h.colours_used = r.u32(46);
    }
    // OS/2 2.x headers share the size 64 but number their compressions differently.
    if (dib_size == 64 && h.compression != kBiRgb) return std::nullopt;
    if (h.compression == kBiBitfields || h.compression == kBiAlphaBitfields) {
      // Masks sit inside the larger headers, or follow the 40-byte one.
      const std::uint64_t mask_count = h.compression == kBiAlphaBitfields ? 4 : 3;
      if (dib_size == 40 && !r.has(54, mask_count * 4)) return std::nullopt;
      h.masks = {r.u32(54), r.u32(58), r.u32(62)};
      if (dib_size == 40) h.palette_offset = 54 + mask_count * 4;
    }
  } else {
    return std::nullopt;
  }
  if (h.palette_offset == 0) h.palette_offset = 14 + std::uint64_t{dib_size};
  if (h.width == 0 || h.height == 0) return std::nullopt;
  return h;
}

bool valid_depth(const Header& h) {
  switch (h.compression) {
    case kBiRgb:
      return h.bpp == 1 || h.bpp == 2 || h.bpp == 4 || h.bpp == 8 || h.bpp == 16 || h.bpp == 24 || h.bpp == 32;
    case kBiRle8:
      return h.bpp == 8;
    case kBiRle4:
      return h.bpp == 4;
    case kBiBitfields:
    case kBiAlphaBitfields:
      return h.bpp == 16 || h.bpp == 32;
    default:
      return false;  // embedded JPEG or PNG, OS/2 Huffman or RLE24
  }
}

bool run_length(const Header& h) { return h.compression == kBiRle8 || h.compression == kBiRle4; }

// Where the palette and the pixels lie: what the headers say, checked against the pixel budget.
struct Layout {
  Header header;
  std::uint64_t data_offset = 0;
  std::uint64_t palette_count = 0;  // entries stored, of an indexed bitmap
  std::uint64_t stride = 0;         // of uncompressed rows
  std::uint64_t end = 0;            // one past the last byte read, headers and palette included
};

std::optional<Layout> read_layout(const Reader& r, std::uint64_t max_pixel_bytes) {
  auto header = read_header(r);
  if (!header || !valid_depth(*header)) return std::nullopt;
  const Header& h = *header;
  const std::uint64_t width = h.width;
  const std::uint64_t height = h.height;
  if (width * height > max_pixel_bytes / 3) return std::nullopt;
  if (!r.has(10, 4)) return std::nullopt;
  Layout layout{h, r.u32(10), 0, (width * h.bpp + 31) / 32 * 4, 0};
  if (h.bpp <= 8) {
    // As many entries as declared (all 2^bpp when none are) and as fit before the pixels.
    const std::uint64_t max_colours = std::uint64_t{1} << h.bpp;
    const std::uint64_t room =
        layout.data_offset > h.palette_offset ? (layout.data_offset - h.palette_offset) / h.palette_entry_size : 0;
    const std::uint64_t declared = h.colours_used == 0 || h.colours_used > max_colours ? max_colours : h.colours_used;
    layout.palette_count = std::min(declared, room);
  }
  if (run_length(h)) {
    // A stream that writes or skips each pixel once needs at most 4 bytes a pixel (a delta of
    // one), 4 a row (a delta to the next) and its end code; what lies beyond is never read, so a
    // stream padded without end costs no more than a full one.
    layout.end = layout.data_offset + 4 * width * height + 4 * height + 2;
  } else {
    // The final row's padding is often left out of the file; its pixels must be there.
    const std::uint64_t last_row_bytes = (width * h.bpp + 7) / 8;
    layout.end = layout.data_offset + layout.stride * (height - 1) + last_row_bytes;
  }
  // Pixels that claim to start inside the headers leave these to be read beyond them.
  layout.end = std::max(layout.end, h.palette_offset + layout.palette_count * h.palette_entry_size);
  return layout;
}

using Colour = std::array<std::uint8_t, 3>;  // R G B
using Palette = std::vector<Colour>;

void paint(std::uint8_t* dst, const Colour& colour) { std::copy(colour.begin(), colour.end(), dst); }

// The palette of an indexed bitmap, always 2^bpp entries: the stored BGR(X) ones, then black.
// None when the stored entries run past the end.
std::optional<Palette> read_palette(const Reader& r, const Layout& layout) {
  const Header& h = layout.header;
  if (!r.has(h.palette_offset, layout.palette_count * h.palette_entry_size)) return std::nullopt;
  Palette palette(std::size_t{1} << h.bpp, {0, 0, 0});
  for (std::uint64_t i = 0; i < layout.palette_count; ++i) {
    const std::uint64_t at = h.palette_offset + i * h.palette_entry_size;
    palette[i] = {static_cast<std::uint8_t>(r.u8(at + 2)), static_cast<std::uint8_t>(r.u8(at + 1)),
                  static_cast<std::uint8_t>(r.u8(at))};
  }
  return palette;
}

// Plays a run-length stream (RLE8 or RLE4) onto `out`, which holds width x height RGB pixels
// already set to the first palette colour. The position only moves on through the stream's rows;
// pixels beyond the row's end are dropped, and the stream ends at its end code, at a row past the
// last or where its bytes run out, mid-code included.
void play_run_length(std::string_view stream, const Header& h, const Palette& palette, std::uint8_t* out) {
  const std::uint64_t width = h.width;
  const std::uint64_t height = h.height;
  const bool nibbles = h.compression == kBiRle4;
  const auto byte = [&](std::uint64_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(stream[at]));
  };
  // The index of the `i`-th pixel that byte `b` gives: RLE4 packs two, high nibble first.
  const auto index = [&](std::uint32_t b, std::uint32_t i) { return nibbles ? (i % 2 == 0 ? b >> 4 : b & 0x0F) : b; };
  std::uint64_t x = 0;
  std::uint64_t y = 0;
  const auto put = [&](std::uint32_t palette_index) {
    if (x < width) {
      const std::uint64_t row = h.top_down ? y : height - 1 - y;
      paint(out + (row * width + x) * 3, palette[palette_index]);
    }
    ++x;
  };
  std::uint64_t at = 0;
  while (y < height && at + 2 <= stream.size()) {
    const std::uint32_t count = byte(at);
    const std::uint32_t value = byte(at + 1);
    at += 2;
    if (count > 0) {  // `count` pixels of one byte: one index, or two alternating
      for (std::uint32_t i = 0; i < count; ++i) put(index(value, i));
      continue;
    }
    if (value == 0) {  // end of line
      x = 0;
      ++y;
    } else if (value == 1) {  // end of bitmap
      return;
    } else if (value == 2) {  // delta: right and down by the next two bytes
      if (at + 2 > stream.size()) return;
      x += byte(at);
      y += byte(at + 1);
      at += 2;
    } else {  // `value` pixels stored as they are, padded to a whole number of 16-bit words
      const std::uint64_t bytes = nibbles ? (value + 1) / 2 : value;
      for (std::uint32_t i = 0; i < value; ++i) {
        const std::uint64_t from = at + (nibbles ? i / 2 : i);
        if (from >= stream.size()) return;
        put(index(byte(from), i));
      }
      at += bytes + bytes % 2;
    }
  }
}

}  // namespace

std::optional<std::uint64_t> bmp_extent(std::string_view header, std::uint64_t max_pixel_bytes) {
  auto layout = read_layout(Reader(header), max_pixel_bytes);
  if (!layout) return std::nullopt;
  return layout->end;
}

std::optional<RgbImage> decode_bmp(std::string_view bytes, std::uint64_t max_pixel_bytes) {
  const Reader r(bytes);
  const auto layout = read_layout(r, max_pixel_bytes);
  if (!layout) return std::nullopt;
  Header h = layout->header;
  const std::uint64_t width = h.width;
  const std::uint64_t height = h.height;
  const std::uint64_t data_offset = layout->data_offset;

  Palette palette;
  if (h.bpp <= 8) {
    auto read = read_palette(r, *layout);
    if (!read) return std::nullopt;
    palette = std::move(*read);
  }

  std::array<Channel, 3> channels{};
  if (h.bpp == 16 || h.bpp == 32) {
    if (h.compression == kBiRgb) {
      h.masks = h.bpp == 16 ? std::array<std::uint32_t, 3>{0x7C00, 0x03E0, 0x001F}
                            : std::array<std::uint32_t, 3>{0x00FF0000, 0x0000FF00, 0x000000FF};
    }
    for (std::size_t c = 0; c < 3; ++c) {
      auto channel = Channel::from_mask(h.masks[c]);
      if (!channel) return std::nullopt;
      channels[c] = *channel;
    }
  }

  RgbImage image;
  image.width = h.width;
  image.height = h.height;

  if (run_length(h)) {
    // The stream may stop anywhere once it has begun; what it leaves out keeps the first colour.
    if (data_offset > bytes.size()) return std::nullopt;
    const std::uint64_t stream_end = std::min<std::uint64_t>(layout->end, bytes.size());
    image.pixels.resize(width * height * 3);
    auto* out = reinterpret_cast<std::uint8_t*>(image.pixels.data());
    for (std::uint64_t i = 0; i < width * height; ++i) paint(out + i * 3, palette[0]);
    play_run_length(bytes.substr(data_offset, stream_end - data_offset), h, palette, out);
    return image;
  }

  const std::uint64_t stride = layout->stride;
  if (!r.has(0, layout->end)) return std::nullopt;

  image.pixels.resize(width * height * 3);
  auto* out = reinterpret_cast<std::uint8_t*>(image.pixels.data());
  for (std::uint64_t y = 0; y < height; ++y) {
    const std::uint64_t stored_row = h.top_down ? y : height - 1 - y;
    const std::uint64_t row = data_offset + stored_row * stride;
    std::uint8_t* dst = out + y * width * 3;
    for (std::uint64_t x = 0; x < width; ++x, dst += 3) {
      switch (h.bpp) {
        case 1:
        case 2:
        case 4:
        case 8: {
          const std::uint64_t bit = x * h.bpp;
          const std::uint32_t byte = r.u8(row + bit / 8);
          const std::uint32_t shift = 8 - h.bpp - static_cast<std::uint32_t>(bit % 8);
          paint(dst, palette[(byte >> shift) & ((1u << h.bpp) - 1)]);
          break;
        }
        case 24: {
          const std::uint64_t at = row + x * 3;
          dst[0] = static_cast<std::uint8_t>(r.u8(at + 2));
          dst[1] = static_cast<std::uint8_t>(r.u8(at + 1));
          dst[2] = static_cast<std::uint8_t>(r.u8(at));
          break;
        }
        default: {
          const std::uint32_t pixel = h.bpp == 16 ? r.u16(row + x * 2) : r.u32(row + x * 4);
          for (std::size_t c = 0; c < 3; ++c) dst[c] = channels[c].value(pixel);
          break;
        }
      }
    }
  }
  return image;
}

}  // namespace ferrolanth
