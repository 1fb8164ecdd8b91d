// import/media_fixtures.hpp
// Pictures made on the fly with libvips for the thumbnail tests, and a reader for the JPEG
// thumbnails they give back.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <vips/vips.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.hpp"

namespace ferrolanth::test {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using VipsImagePtr = std::unique_ptr<VipsImage, GObjectUnref>;

inline void ensure_vips() {
  static const bool ready = VIPS_INIT("ferrolanth-tests") == 0;
  if (!ready) throw std::runtime_error("vips_init failed");
}

// Runs one libvips operation that writes its result through `VipsImage**`; throws on failure.
template <class Operation>
VipsImagePtr vips_run(Operation&& operation) {
  VipsImage* out = nullptr;
  if (operation(&out) != 0) throw std::runtime_error(vips_error_buffer());
  return VipsImagePtr(out);
}

inline VipsImagePtr retype(VipsImage* image, VipsBandFormat format, VipsInterpretation interpretation) {
  auto typed = vips_run([&](VipsImage** out) { return vips_cast(image, out, format, nullptr); });
  return vips_run(
      [&](VipsImage** out) { return vips_copy(typed.get(), out, "interpretation", interpretation, nullptr); });
}

// An image whose sample at (x, y, band) is `sample(x, y, band)`, stored as `format`.
inline VipsImagePtr make_image(int width, int height, int bands, const std::function<double(int, int, int)>& sample,
                               VipsBandFormat format = VIPS_FORMAT_UCHAR,
                               VipsInterpretation interpretation = VIPS_INTERPRETATION_sRGB) {
  ensure_vips();
  std::vector<double> values(std::size_t(width) * height * bands);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int b = 0; b < bands; ++b) values[(std::size_t(y) * width + x) * bands + b] = sample(x, y, b);
  VipsImagePtr doubles(vips_image_new_from_memory_copy(values.data(), values.size() * sizeof(double), width, height,
                                                       bands, VIPS_FORMAT_DOUBLE));
  if (!doubles) throw std::runtime_error(vips_error_buffer());
  return retype(doubles.get(), format, interpretation);
}

// One colour everywhere; the channel count is the colour's.
inline VipsImagePtr solid(int width, int height, std::vector<double> colour,
                          VipsBandFormat format = VIPS_FORMAT_UCHAR,
                          VipsInterpretation interpretation = VIPS_INTERPRETATION_sRGB) {
  ensure_vips();
  const int bands = int(colour.size());
  auto black = vips_run([&](VipsImage** out) { return vips_black(out, width, height, "bands", bands, nullptr); });
  std::vector<double> ones(colour.size(), 1.0);
  auto painted = vips_run(
      [&](VipsImage** out) { return vips_linear(black.get(), out, ones.data(), colour.data(), bands, nullptr); });
  return retype(painted.get(), format, interpretation);
}

// The encoded file, the saver chosen by `suffix` (".png", ".jpg[Q=90]", ".gif", ".webp", ".avif"...).
inline std::string encode(VipsImage* image, const char* suffix) {
  void* buffer = nullptr;
  std::size_t length = 0;
  if (vips_image_write_to_buffer(image, suffix, &buffer, &length, nullptr) != 0)
    throw std::runtime_error(vips_error_buffer());
  std::string bytes(static_cast<const char*>(buffer), length);
  g_free(buffer);
  return bytes;
}

struct DecodedJpeg {
  int width = 0;
  int height = 0;
  int bands = 0;
  VipsBandFormat format = VIPS_FORMAT_NOTSET;
  std::string pixels;  // 8-bit, interleaved

  std::array<int, 3> rgb(int x, int y) const {
    const std::size_t at = (std::size_t(y) * width + x) * bands;
    const auto v = [&](int b) { return int(static_cast<unsigned char>(pixels[at + (bands == 1 ? 0 : b)])); };
    return {v(0), v(1), v(2)};
  }
};

inline VipsImagePtr load_jpeg(std::string_view bytes) {
  ensure_vips();
  return vips_run([&](VipsImage** out) {
    return vips_jpegload_buffer(const_cast<char*>(bytes.data()), bytes.size(), out, nullptr);
  });
}

inline DecodedJpeg decode_jpeg(std::string_view bytes) {
  const VipsImagePtr image = load_jpeg(bytes);
  DecodedJpeg decoded{image->Xsize, image->Ysize, image->Bands, image->BandFmt, {}};
  std::size_t size = 0;
  void* memory = vips_image_write_to_memory(image.get(), &size);
  decoded.pixels.assign(static_cast<const char*>(memory), size);
  g_free(memory);
  return decoded;
}

// The orientation that a JPEG's EXIF data declares (1 when none).
inline int jpeg_orientation(std::string_view bytes) { return vips_image_get_orientation(load_jpeg(bytes).get()); }

inline ::testing::AssertionResult colour_near(std::array<int, 3> actual, std::array<int, 3> expected, int tolerance) {
  for (int b = 0; b < 3; ++b)
    if (std::abs(actual[b] - expected[b]) > tolerance)
      return ::testing::AssertionFailure() << "colour (" << actual[0] << ", " << actual[1] << ", " << actual[2]
                                           << ") is not within " << tolerance << " of (" << expected[0] << ", "
                                           << expected[1] << ", " << expected[2] << ")";
  return ::testing::AssertionSuccess();
}

// A test clip of `duration` seconds and `size` ("320x240") written to `path` by ffmpeg itself.
inline void write_test_clip(const std::filesystem::path& path, const std::string& duration = "2",
                            const std::string& size = "320x240") {
  const std::string command = "ffmpeg -v error -nostdin -y -f lavfi -i testsrc=duration=" + duration + ":size=" + size +
                              ":rate=10 -c:v mpeg4 -pix_fmt yuv420p '" + path.string() + "' </dev/null >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("ffmpeg could not make " + path.string());
}

// The bitmap that ImageMagick's convert writes with `coder` ("BMP3", "BMP2") from `arguments`, its
// input and options ("-size 20x10 xc:red -type Palette -compress RLE").
inline std::string imagemagick_bitmap(const std::string& arguments, const std::string& coder = "BMP3") {
  const TempDir dir;
  const auto path = dir / "made.bmp";
  const std::string command =
      "convert " + arguments + " " + coder + ":'" + path.string() + "' </dev/null >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("convert could not make a bitmap of " + arguments);
  return read_bytes(path);
}

// A stand-in for ffmpeg: a shell script with the given body, in `dir`.
inline std::filesystem::path fake_program(const TempDir& dir, const std::string& name, const std::string& body) {
  const std::filesystem::path path = dir / name;
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  ::chmod(path.c_str(), 0755);
  return path;
}

// The regular files anywhere under `dir`; 0 when it does not exist.
inline std::size_t files_under(const std::filesystem::path& dir) {
  if (!std::filesystem::exists(dir)) return 0;
  std::size_t n = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) n += entry.is_regular_file() ? 1 : 0;
  return n;
}

}  // namespace ferrolanth::test
