/*
 * Checks thumbnail_size and the thumbnail entry points against pictures built with the libvips
 * helpers of media_fixtures. Each test builds or encodes a picture, hands its bytes or a file path
 * to make_image_thumbnail, photo_file_thumbnail or photo_thumbnail, decodes the JPEG that comes
 * back with decode_jpeg, and compares its size, band count and sampled colours within a tolerance.
 * jpeg_layout walks the output's marker segments to check its frame type and quantiser.
 * bytes_read_so_far reads the process's I/O counter so a test can bound how much of a large file
 * was read.
 */
#include "import/image_thumbnail.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "import/media_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace ferrolanth {
namespace {

using namespace std::string_literals;
using test::colour_near;
using test::decode_jpeg;
using test::encode;
using test::make_image;
using test::solid;

// The long side becomes 400 and the other is scaled to match, enlarging small pictures too: 3 x 2
// gives 400 x 266.67, rounded to 267; 5 x 800 gives 2.5, rounded to 3. The 100000 x 1 case shows a
// side that would round to 0 still comes out as 1.
TEST(ThumbnailSize, FitsTheBoxRoundingHalfAwayFromZero) {
  const struct {
    int width, height;
    ThumbnailSize expected;
  } cases[] = {
      {4000, 3000, {400, 300}}, {1920, 1080, {400, 225}}, {1080, 1920, {225, 400}}, {3000, 3000, {400, 400}},
      {100, 50, {400, 200}},    {5, 800, {3, 400}},       {1, 1000, {1, 400}},      {401, 1, {400, 1}},
      {1, 1, {400, 400}},       {100000, 1, {400, 1}},    {3, 2, {400, 267}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    EXPECT_EQ(thumbnail_size(c.width, c.height), c.expected);
  }
}

// The frame type of a JPEG (0xC0 baseline, 0xC2 progressive...) and its first luminance quantiser.
struct JpegLayout {
  // Stays 0 when no frame marker comes before the scan.
  int frame_marker = 0;
  // Stays 0 when no quantisation table comes before the scan.
  int first_quantiser = 0;
};

// Starts after the two-byte start-of-image marker. Each segment is 0xFF, a marker byte and a
// big-endian length that counts itself but not the marker, hence the step of 2 + length. The walk
// stops at the start of scan, at a byte that is not 0xFF, or when fewer than 4 bytes remain.
JpegLayout jpeg_layout(std::string_view jpeg) {
  JpegLayout layout;
  std::size_t at = 2;
  while (at + 4 <= jpeg.size() && static_cast<unsigned char>(jpeg[at]) == 0xFF) {
    const int marker = static_cast<unsigned char>(jpeg[at + 1]);
    const std::size_t length =
        std::size_t(static_cast<unsigned char>(jpeg[at + 2])) << 8 | static_cast<unsigned char>(jpeg[at + 3]);
    // The byte at at + 4 gives the table's precision and number, so at + 5 is the table's first
    // entry; only the first table met is kept.
    if (marker == 0xDB && layout.first_quantiser == 0) layout.first_quantiser = static_cast<unsigned char>(jpeg[at + 5]);
    // The 0xC0 to 0xCF range holds the frame markers except 0xC4 (Huffman tables), 0xC8 and 0xCC
    // (arithmetic conditioning).
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
      layout.frame_marker = marker;
    if (marker == 0xDA) break;
    at += 2 + length;
  }
  return layout;
}

// One solid colour per case, so the centre pixel must come back as that colour whatever the
// scaling. The tolerance of 6 allows for JPEG loss.
TEST(MakeImageThumbnail, ScalesEveryFormatIntoTheBox) {
  const struct {
    const char* suffix;
    int width, height;
    ThumbnailSize expected;
  } cases[] = {
      {".jpg", 4000, 3000, {400, 300}}, {".jpg", 1080, 1920, {225, 400}}, {".png", 100, 50, {400, 200}},
      {".png", 5, 800, {3, 400}},       {".png", 401, 1, {400, 1}},       {".png", 1, 1000, {1, 400}},
      {".gif", 960, 540, {400, 225}},   {".webp", 1200, 1200, {400, 400}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.suffix) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
    const auto picture = solid(c.width, c.height, {90, 140, 200});
    const auto thumbnail = make_image_thumbnail(encode(picture.get(), c.suffix));
    ASSERT_TRUE(thumbnail.has_value());
    const auto decoded = decode_jpeg(*thumbnail);
    EXPECT_EQ((ThumbnailSize{decoded.width, decoded.height}), c.expected);
    EXPECT_EQ(decoded.bands, 3);
    EXPECT_TRUE(colour_near(decoded.rgb(decoded.width / 2, decoded.height / 2), {90, 140, 200}, 6));
  }
}

TEST(MakeImageThumbnail, EncodesBaselineJpegAtQuality75) {
  const auto thumbnail = make_image_thumbnail(encode(solid(64, 64, {10, 20, 30}).get(), ".png"));
  ASSERT_TRUE(thumbnail.has_value());
  const JpegLayout layout = jpeg_layout(*thumbnail);
  // 0xC0 rules out progressive and other frame types.
  EXPECT_EQ(layout.frame_marker, 0xC0);
  // libjpeg's quality 75 scales the standard luminance table by one half: 16 becomes 8.
  EXPECT_EQ(layout.first_quantiser, 8);
}

// 2 x 1 fits the box as 400 x 200, so columns 0 to 199 come from the black pixel and 200 to 399
// from the white one; x = 180 and x = 220 sit just either side of the edge. The margins of 16
// allow for JPEG ringing there.
TEST(MakeImageThumbnail, ResamplesByArea) {
  // Enlarging a 2 x 1 picture: every target pixel lies inside one source pixel, so the edge
  // between black and white stays sharp (an interpolating filter would grey it).
  const auto halves = make_image(2, 1, 1, [](int x, int, int) { return x == 0 ? 0 : 255; }, VIPS_FORMAT_UCHAR,
                                 VIPS_INTERPRETATION_B_W);
  const auto enlarged = decode_jpeg(*make_image_thumbnail(encode(halves.get(), ".png")));
  ASSERT_EQ(enlarged.width, 400);
  ASSERT_EQ(enlarged.height, 200);
  EXPECT_EQ(enlarged.bands, 1);
  EXPECT_LT(enlarged.rgb(180, 100)[0], 16);
  EXPECT_GT(enlarged.rgb(220, 100)[0], 239);

  // Reducing alternating columns by two averages each pair.
  const auto stripes = make_image(800, 2, 1, [](int x, int, int) { return x % 2 ? 255 : 0; }, VIPS_FORMAT_UCHAR,
                                  VIPS_INTERPRETATION_B_W);
  // 800 x 2 becomes 400 x 1, so each output pixel covers two columns and two rows: (0 + 255) / 2 =
  // 127.5, hence 128 within 2.
  const auto reduced = decode_jpeg(*make_image_thumbnail(encode(stripes.get(), ".png")));
  ASSERT_EQ(reduced.width, 400);
  ASSERT_EQ(reduced.height, 1);
  for (int x : {0, 123, 399}) EXPECT_NEAR(reduced.rgb(x, 0)[0], 128, 2) << "at " << x;
}

TEST(MakeImageThumbnail, DropsAlphaWithoutBlending) {
  // Fully transparent pixels keep their stored colour: no white or black background shows.
  const auto transparent = solid(50, 50, {200, 10, 30, 0});
  const auto decoded = decode_jpeg(*make_image_thumbnail(encode(transparent.get(), ".png")));
  EXPECT_EQ(decoded.bands, 3);
  EXPECT_TRUE(colour_near(decoded.rgb(200, 200), {200, 10, 30}, 6));

  // Grey with alpha has two bands; the thumbnail keeps the single grey band rather than turning it
  // into RGB.
  const auto grey_alpha = solid(50, 50, {77, 0}, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_B_W);
  const auto grey = decode_jpeg(*make_image_thumbnail(encode(grey_alpha.get(), ".png")));
  EXPECT_EQ(grey.bands, 1);
  EXPECT_NEAR(grey.rgb(10, 10)[0], 77, 2);
}

TEST(MakeImageThumbnail, ConvertsSixteenBitSamplesToEightBit) {
  const auto deep = solid(40, 20, {65535, 32896, 0}, VIPS_FORMAT_USHORT, VIPS_INTERPRETATION_RGB16);
  const std::string png = encode(deep.get(), ".png");
  // Byte 24 of a PNG is the bit depth in IHDR: 8 signature bytes, then 4 of length, 4 of type, 4
  // of width and 4 of height.
  ASSERT_EQ(png[24], 16) << "the fixture must be a 16-bit PNG";
  const auto decoded = decode_jpeg(*make_image_thumbnail(png));
  EXPECT_EQ(decoded.format, VIPS_FORMAT_UCHAR);
  EXPECT_EQ((ThumbnailSize{decoded.width, decoded.height}), (ThumbnailSize{400, 200}));
  // 65535 / 257 = 255 and 32896 / 257 = 128, so the 16-bit samples map to (255, 128, 0).
  EXPECT_TRUE(colour_near(decoded.rgb(100, 100), {255, 128, 0}, 6));

  // 16448 = 64 x 257, which is why the 8-bit grey is expected near 64.
  const auto deep_grey = solid(20, 20, {16448}, VIPS_FORMAT_USHORT, VIPS_INTERPRETATION_GREY16);
  const auto grey = decode_jpeg(*make_image_thumbnail(encode(deep_grey.get(), ".png")));
  EXPECT_EQ(grey.bands, 1);
  EXPECT_NEAR(grey.rgb(5, 5)[0], 64, 2);
}

TEST(MakeImageThumbnail, ConvertsCmykToRgb) {
  // Full magenta and yellow with no cyan or black; the bounds only require red to dominate after
  // conversion.
  const auto cmyk = solid(40, 40, {0, 255, 255, 0}, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_CMYK);
  const auto decoded = decode_jpeg(*make_image_thumbnail(encode(cmyk.get(), ".jpg")));
  EXPECT_EQ(decoded.bands, 3);
  const auto colour = decoded.rgb(200, 200);
  EXPECT_GT(colour[0], 180);
  EXPECT_LT(colour[1], 90);
  EXPECT_LT(colour[2], 90);
}

TEST(MakeImageThumbnail, TakesTheFirstFrameOfAnAnimatedGif) {
  // Two 40 x 20 frames stacked: red, then blue.
  auto frames = make_image(40, 40, 3, [](int, int y, int b) { return (y < 20) == (b == 0) && b != 1 ? 255 : 0; });
  // A page height of 20 splits the 40 rows into two frames. A red centre at 400 x 200 shows that
  // only the first frame was used.
  vips_image_set_int(frames.get(), "page-height", 20);
  const std::string gif = encode(frames.get(), ".gif");
  const auto decoded = decode_jpeg(*make_image_thumbnail(gif));
  EXPECT_EQ((ThumbnailSize{decoded.width, decoded.height}), (ThumbnailSize{400, 200}));
  EXPECT_TRUE(colour_near(decoded.rgb(200, 100), {255, 0, 0}, 12));
}

// Little-endian, the byte order of bitmap header fields.
std::string le32(std::uint32_t v) {
  return {char(v & 0xFF), char(v >> 8 & 0xFF), char(v >> 16 & 0xFF), char(v >> 24 & 0xFF)};
}

// A bottom-up 24-bit bitmap with a 40-byte info header; `bgr_rows` are the stored rows, padded.
std::string bitmap_24(std::uint32_t width, std::uint32_t height, const std::string& bgr_rows) {
  // The pixels start at 54, which is the 14-byte file header plus the 40-byte info header. After
  // width and height come 1 plane and 24 bits a pixel, then 24 zero bytes for the six remaining
  // fields, compression 0 among them.
  return "BM"s + le32(54 + std::uint32_t(bgr_rows.size())) + le32(0) + le32(54) + le32(40) + le32(width) +
         le32(height) + "\x01\0\x18\0"s + std::string(24, '\0') + bgr_rows;
}

TEST(MakeImageThumbnail, ReadsBitmapsItself) {
  // A 2 x 1 24-bit bitmap, red then blue, enlarged to 400 x 200.
  const std::string bmp = bitmap_24(2, 1, "\x00\x00\xFF\xFF\x00\x00\0\0"s);
  const auto decoded = decode_jpeg(*make_image_thumbnail(bmp));
  EXPECT_EQ((ThumbnailSize{decoded.width, decoded.height}), (ThumbnailSize{400, 200}));
  EXPECT_TRUE(colour_near(decoded.rgb(50, 100), {255, 0, 0}, 12));
  EXPECT_TRUE(colour_near(decoded.rgb(350, 100), {0, 0, 255}, 12));
}

// Small AVIF and HEIC files that libvips reads (kept as files: the HEVC encoder leaks when run).
std::string fixture(const char* name) {
  std::ifstream in(std::string(FERROLANTH_IMPORT_FIXTURES) + "/" + name, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // An unopened file reads as no bytes, so an empty result is reported as a missing fixture.
  if (bytes.empty()) throw std::runtime_error(std::string("missing fixture ") + name);
  return bytes;
}

TEST(MakeImageThumbnail, GivesNoneForOtherFormatsAndBrokenContent) {
  const auto picture = solid(32, 32, {1, 2, 3});
  const std::string png = encode(picture.get(), ".png");
  const struct {
    const char* label;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"AVIF", fixture("grey16x16.avif")},
      {"HEIC", fixture("grey16x16.heic")},
      {"TIFF", encode(picture.get(), ".tif")},
      {"SVG", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"/>"},
      {"PDF", "%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\n"},
      {"BM that is no bitmap", "BM" + std::string(100, '\x01')},
      {"BM alone", "BM"},
      {"truncated PNG", png.substr(0, 60)},
      {"PNG signature then garbage", png.substr(0, 8) + std::string(200, 'x')},
      {"text", "hello"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Every case must give none, including the AVIF, HEIC and TIFF inputs, which libvips can
    // decode.
    EXPECT_FALSE(make_image_thumbnail(c.bytes).has_value());
  }
}

TEST(MakeImageThumbnail, RefusesPicturesBeyondTheDecodingBudget) {
  // A PNG header claiming 30000 x 30000 RGBA (3.6 GB of pixels) is refused before any decoding.
  const auto picture = solid(30000, 1, {0, 0, 0, 255});
  std::string png = encode(picture.get(), ".png");
  // IHDR stores width at bytes 16 to 19 and height at 20 to 23, big-endian; 0x7530 is 30000, and
  // 30000 x 30000 x 4 bytes is the 3.6 GB.
  png[20] = 0, png[21] = 0, png[22] = 0x75, png[23] = 0x30;  // height 30000 in IHDR (CRC left wrong)
  EXPECT_FALSE(make_image_thumbnail(png).has_value());
}

TEST(MakeImageThumbnail, TurnsPicturesUprightByTheirOrientation) {
  // Stored 60 x 40 with a red top-left quadrant on blue; where that corner appears once upright.
  enum Corner { TopLeft, TopRight, BottomRight, BottomLeft };
  const struct {
    // Orientations 5 to 8 swap width and height, so the 60 x 40 picture comes out as 267 x 400
    // instead of 400 x 267.
    int orientation;
    Corner corner;
    bool swaps;
  } cases[] = {
      {1, TopLeft, false},  {2, TopRight, false},   {3, BottomRight, false}, {4, BottomLeft, false},
      {5, TopLeft, true},   {6, TopRight, true},    {7, BottomRight, true},  {8, BottomLeft, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("orientation " + std::to_string(c.orientation));
    auto picture = make_image(60, 40, 3, [](int x, int y, int b) {
      const bool red = x < 30 && y < 20;
      return (red ? b == 0 : b == 2) ? 255 : 0;
    });
    vips_image_set_int(picture.get(), VIPS_META_ORIENTATION, c.orientation);
    const std::string jpeg = encode(picture.get(), ".jpg[Q=95]");
    // Without the tag every case would decode as stored, so the fixture's orientation is checked
    // before the thumbnail.
    ASSERT_EQ(test::jpeg_orientation(jpeg), c.orientation);

    const auto decoded = decode_jpeg(*make_image_thumbnail(jpeg));
    const ThumbnailSize expected = c.swaps ? ThumbnailSize{267, 400} : ThumbnailSize{400, 267};
    ASSERT_EQ((ThumbnailSize{decoded.width, decoded.height}), expected);
    // Quarter points fall in the middle of each quadrant, away from the edges that JPEG blurs;
    // hence the wide tolerance of 40.
    const int left = decoded.width / 4, right = decoded.width * 3 / 4;
    const int top = decoded.height / 4, bottom = decoded.height * 3 / 4;
    const int xs[] = {left, right, right, left};
    const int ys[] = {top, top, bottom, bottom};
    for (int corner = 0; corner < 4; ++corner) {
      const std::array<int, 3> expected_colour =
          corner == c.corner ? std::array<int, 3>{255, 0, 0} : std::array<int, 3>{0, 0, 255};
      EXPECT_TRUE(colour_near(decoded.rgb(xs[corner], ys[corner]), expected_colour, 40)) << "corner " << corner;
    }
  }
}

// Bytes this process has read so far through read(2) and pread(2), all its threads together.
std::uint64_t bytes_read_so_far() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  // The file holds lines of key and number pairs; rchar counts the bytes passed through
  // read-family calls, whether they came from disk or from the page cache.
  while (io >> key >> value)
    if (key == "rchar:") return value;
  throw std::runtime_error("no rchar in /proc/self/io");
}

TEST(PhotoFileThumbnail, ReadsALargeFileOnlyAsFarAsItsPicture) {
  // 100 x 50 pictures padded with zeros to 530 MiB (sparse files): over the decoding limit as
  // files, far under it as pixels.
  const test::TempDir dir;
  const auto picture = solid(100, 50, {30, 160, 90});
  std::string rows;
  for (int y = 0; y < 50; ++y) rows += [] {
    std::string row;
    // 5A A0 1E is the BGR order of (30, 160, 90). A row is 300 bytes, a multiple of 4, so the rows
    // need no padding.
    for (int x = 0; x < 100; ++x) row += "\x5A\xA0\x1E"s;
    return row;
  }();
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"padded.jpg", encode(picture.get(), ".jpg")},
      {"padded.png", encode(picture.get(), ".png")},
      {"padded.webp", encode(picture.get(), ".webp")},
      {"padded.bmp", bitmap_24(100, 50, rows)},
  };
  constexpr std::uint64_t kPaddedSize = 530ull << 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / c.name;
    test::write_bytes(path, c.bytes);
    // Extending the file adds zeros after the picture, so only the first bytes hold data.
    std::filesystem::resize_file(path, kPaddedSize);
    const std::uint64_t before = bytes_read_so_far();
    const auto thumbnail = photo_file_thumbnail(path);
    const std::uint64_t read = bytes_read_so_far() - before;
    ASSERT_TRUE(thumbnail.has_value());
    const auto decoded = decode_jpeg(*thumbnail);
    EXPECT_EQ((ThumbnailSize{decoded.width, decoded.height}), (ThumbnailSize{400, 200}));
    EXPECT_TRUE(colour_near(decoded.rgb(200, 100), {30, 160, 90}, 8));
    // 4 MiB is far below the 530 MiB file, so a reader that went on into the padding fails here.
    EXPECT_LT(read, 4u << 20) << "the padding was read";
    std::filesystem::remove(path);
  }
}

TEST(PhotoFileThumbnail, MakesTheThumbnailOfARunLengthBitmap) {
  // The import's road for a photo file: an RLE8 bitmap as ImageMagick (and Paint) write it, red
  // on the left and blue on the right, padded with zeros as a file may be after its end code.
  const test::TempDir dir;
  const std::string bmp =
      test::imagemagick_bitmap("-size 100x100 xc:red -size 100x100 xc:blue +append -type Palette -compress RLE");
  // Byte 30 is the low byte of the compression field (14 + 16); 1 means RLE8.
  ASSERT_EQ(bmp[30], 1) << "the fixture must be RLE8";
  const auto path = dir / "paint.bmp";
  test::write_bytes(path, bmp + std::string(1 << 20, '\0'));
  const auto thumbnail = photo_file_thumbnail(path);
  ASSERT_TRUE(thumbnail.has_value());
  // Reading from a path must give the same JPEG as decoding the whole file's bytes, padding
  // included.
  EXPECT_EQ(make_image_thumbnail(test::read_bytes(path)), thumbnail);
  const auto decoded = decode_jpeg(*thumbnail);
  // 200 x 100 scales to 400 x 200, so x = 100 lies in the red half and x = 300 in the blue half.
  EXPECT_EQ((ThumbnailSize{decoded.width, decoded.height}), (ThumbnailSize{400, 200}));
  EXPECT_TRUE(colour_near(decoded.rgb(100, 100), {255, 0, 0}, 12));
  EXPECT_TRUE(colour_near(decoded.rgb(300, 100), {0, 0, 255}, 12));
}

TEST(PhotoFileThumbnail, GivesNoneForWhatItCannotRead) {
  const test::TempDir dir;
  // Cut inside its header: the image library itself sometimes accepts a PNG cut inside its pixels.
  test::write_bytes(dir / "cut.png", encode(solid(64, 64, {1, 2, 3}).get(), ".png").substr(0, 24));
  // A missing file, a directory and a cut PNG.
  for (const auto& path : {dir / "missing.jpg", dir.path(), dir / "cut.png"}) {
    SCOPED_TRACE(path.string());
    EXPECT_FALSE(photo_file_thumbnail(path).has_value());
  }
}

TEST(PhotoThumbnail, MakesTheImageThumbnailOfTheBytes) {
  const auto picture = solid(80, 40, {0, 255, 0});
  const auto thumbnail = photo_thumbnail(encode(picture.get(), ".webp[lossless]"));
  ASSERT_TRUE(thumbnail.has_value());
  // 80 x 40 fits the box as 400 x 200.
  EXPECT_EQ(decode_jpeg(*thumbnail).width, 400);
}

}  // namespace
}  // namespace ferrolanth
