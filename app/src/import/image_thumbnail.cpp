#include "import/image_thumbnail.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <memory>
#include <vector>

#include "common/posix_file.hpp"
#include "import/bmp_decode.hpp"

namespace ferrolanth {
namespace {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using Image = std::unique_ptr<VipsImage, GObjectUnref>;

struct GFree {
  void operator()(void* memory) const { g_free(memory); }
};

// The loaders that read photos, by format. They and their in-memory twins are the only loaders
// left unblocked in the process.
constexpr const char* kAllowedLoaders[] = {"VipsForeignLoadJpegSource", "VipsForeignLoadPngSource",
                                           "VipsForeignLoadNsgifSource", "VipsForeignLoadWebpSource"};
constexpr const char* kAllowedBufferLoaders[] = {"VipsForeignLoadJpegBuffer", "VipsForeignLoadPngBuffer",
                                                 "VipsForeignLoadNsgifBuffer", "VipsForeignLoadWebpBuffer"};

// Initialises the library once per process. The operation cache is switched off so that no decoded
// photo outlives the call that decoded it, and loaders other than those above are blocked, so a
// content that slips past the checks below still reaches no other decoder.
bool vips_ready() {
  static const bool ready = [] {
    if (VIPS_INIT("ferrolanth") != 0) return false;
    // Decoder complaints about a hostile or damaged file are answered by "no thumbnail"; the
    // program writes nothing to standard error but fatal errors.
    g_log_set_handler("VIPS",
                      static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE |
                                                  G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG),
                      [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
    vips_cache_set_max(0);
    vips_block_untrusted_set(TRUE);
    vips_operation_block_set("VipsForeignLoad", TRUE);
    for (const char* loader : kAllowedLoaders) vips_operation_block_set(loader, FALSE);
    for (const char* loader : kAllowedBufferLoaders) vips_operation_block_set(loader, FALSE);
    return true;
  }();
  return ready;
}

// Runs one libvips operation that writes its result through `VipsImage**`; null on failure.
template <class Operation>
Image run(Operation&& operation) {
  VipsImage* out = nullptr;
  if (operation(&out) != 0) {
    if (out) g_object_unref(out);
    vips_error_clear();
    return nullptr;
  }
  return Image(out);
}

enum class Format { Jpeg, Png, Gif, Webp, Bmp };

std::optional<Format> format_of(std::string_view b) {
  if (b.starts_with("\xFF\xD8\xFF")) return Format::Jpeg;
  if (b.starts_with("\x89PNG\r\n\x1A\n")) return Format::Png;
  if (b.starts_with("GIF87a") || b.starts_with("GIF89a")) return Format::Gif;
  if (b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") return Format::Webp;
  if (b.starts_with("BM")) return Format::Bmp;
  return std::nullopt;
}

const char* loader_of(Format format) {
  switch (format) {
    case Format::Jpeg:
      return kAllowedLoaders[0];
    case Format::Png:
      return kAllowedLoaders[1];
    case Format::Gif:
      return kAllowedLoaders[2];
    case Format::Webp:
      return kAllowedLoaders[3];
    case Format::Bmp:
      break;
  }
  return nullptr;
}

using Source = std::unique_ptr<VipsSource, GObjectUnref>;

// A file read at the decoder's pace through pread, so that only what the decoder holds is in
// memory and a file that shrinks meanwhile ends the decoding with an error rather than a fault
// (a mapping would raise SIGBUS). Reads stop at `limit`. Owned by the source it serves, with a
// descriptor of its own, so that it stays valid for as long as the library keeps the source.
struct FileReader {
  UniqueFd own;
  std::uint64_t limit;
  std::uint64_t position = 0;

  static gint64 read(VipsSourceCustom*, void* buffer, gint64 length, FileReader* self) {
    if (length <= 0 || self->position >= self->limit) return 0;
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(length, self->limit - self->position));
    for (;;) {
      const ssize_t n = ::pread(self->own.get(), buffer, wanted, static_cast<off_t>(self->position));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return -1;
      self->position += static_cast<std::uint64_t>(n);
      return n;
    }
  }

  static gint64 seek(VipsSourceCustom*, gint64 offset, int whence, FileReader* self) {
    const auto base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<gint64>(self->position)
                      : whence == SEEK_END ? static_cast<gint64>(self->limit) : -1;
    if (base < 0 || offset < -base) return -1;
    self->position = static_cast<std::uint64_t>(base + offset);
    return static_cast<gint64>(self->position);
  }
};

// The encoded photo, in memory or in an open file, as the decoders may see it: at most `limit`
// leading bytes. The memory must outlive every source made from it; a file's sources hold their
// own descriptors.
struct Encoded {
  std::string_view memory;
  int fd = -1;
  std::uint64_t limit = 0;

  // A fresh source over the bytes, read from the start.
  Source source() const {
    if (fd < 0) {
      Source made(vips_source_new_from_memory(memory.data(), static_cast<std::size_t>(limit)));
      if (!made) vips_error_clear();
      return made;
    }
    UniqueFd own(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!own.valid()) return nullptr;
    Source made(VIPS_SOURCE(vips_source_custom_new()));
    if (!made) return nullptr;
    auto* reader = new FileReader{std::move(own), limit};
    g_signal_connect_data(made.get(), "read", G_CALLBACK(FileReader::read), reader,
                          [](gpointer data, GClosure*) { delete static_cast<FileReader*>(data); }, GConnectFlags{});
    g_signal_connect(made.get(), "seek", G_CALLBACK(FileReader::seek), reader);
    return made;
  }

  // The first `n` bytes (fewer when there are fewer); none when the file cannot be read.
  std::optional<std::string> prefix(std::uint64_t n) const {
    n = std::min(n, limit);
    if (fd < 0) return std::string(memory.substr(0, static_cast<std::size_t>(n)));
    std::string bytes(static_cast<std::size_t>(n), '\0');
    auto got = pread_full(fd, bytes.data(), bytes.size(), 0);
    if (!got) return std::nullopt;
    bytes.resize(*got);
    return bytes;
  }
};

// How much the decoder may shrink while decoding: the JPEG decoder by 1/2, 1/4 or 1/8 (`shrink`),
// the WebP decoder by any factor (`scale`, applied to both sides).
struct LoadReduction {
  int jpeg_shrink = 1;
  double webp_scale = 1.0;
};

// Opens the image lazily (header only; pixels are decoded when the pipeline runs).
Image open_image(Format format, const Encoded& encoded, LoadReduction reduction) {
  const Source source = encoded.source();
  if (!source) return nullptr;
  const auto access = VIPS_ACCESS_SEQUENTIAL;
  const auto fail_on = VIPS_FAIL_ON_ERROR;
  switch (format) {
    case Format::Jpeg:
      return run([&](VipsImage** out) {
        return vips_jpegload_source(source.get(), out, "shrink", reduction.jpeg_shrink, "access", access, "fail_on",
                                    fail_on, nullptr);
      });
    case Format::Png:
      return run([&](VipsImage** out) {
        return vips_pngload_source(source.get(), out, "access", access, "fail_on", fail_on, nullptr);
      });
    case Format::Gif:
      return run([&](VipsImage** out) {
        return vips_gifload_source(source.get(), out, "access", access, "fail_on", fail_on, nullptr);
      });
    case Format::Webp:
      return run([&](VipsImage** out) {
        return vips_webpload_source(source.get(), out, "scale", reduction.webp_scale, "access", access, "fail_on",
                                    fail_on, nullptr);
      });
    case Format::Bmp:
      break;
  }
  return nullptr;
}

// Bitmaps go through our own decoder, which needs the file's bytes up to the end of its pixels.
Image open_bitmap(const Encoded& encoded) {
  const auto header = encoded.prefix(kBmpHeaderBytes);
  if (!header) return nullptr;
  const auto extent = bmp_extent(*header, kMaxDecodedBytes);
  if (!extent) return nullptr;
  // Bytes in memory are decoded where they are; a file's are read up to the extent.
  std::optional<std::string> read;
  std::string_view bytes = encoded.memory.substr(0, static_cast<std::size_t>(std::min(*extent, encoded.limit)));
  if (encoded.fd >= 0) {
    read = encoded.prefix(*extent);
    if (!read) return nullptr;
    bytes = *read;
  }
  auto bmp = decode_bmp(bytes, kMaxDecodedBytes);
  if (!bmp) return nullptr;
  auto image = Image(vips_image_new_from_memory_copy(bmp->pixels.data(), bmp->pixels.size(),
                                                     static_cast<int>(bmp->width), static_cast<int>(bmp->height), 3,
                                                     VIPS_FORMAT_UCHAR));
  if (!image) vips_error_clear();
  return image;
}

std::uint64_t decoded_bytes(VipsImage* image) {
  return std::uint64_t(image->Xsize) * std::uint64_t(image->Ysize) * std::uint64_t(image->Bands) *
         vips_format_sizeof(image->BandFmt);
}

// What the decoder may take off while decoding. JPEG: the largest block shrink that still leaves a
// factor of two for the area resampling, which keeps the block shrink's sharpness out of the
// result. WebP without alpha: down to the box, since the WebP decoder's own rescaler averages by
// area; with alpha it would weigh colours by their alpha and lose those of transparent pixels,
// which must keep their stored colour. PNG, GIF and bitmaps decode at full size.
LoadReduction load_reduction_for(Format format, const VipsImage* header, ThumbnailSize target) {
  const int width = header->Xsize;
  const int height = header->Ysize;
  LoadReduction reduction;
  const double factor = std::min(double(width) / target.width, double(height) / target.height);
  if (format == Format::Jpeg) {
    for (int shrink : {8, 4, 2}) {
      if (factor >= 2.0 * shrink) {
        reduction.jpeg_shrink = shrink;
        break;
      }
    }
  } else if (format == Format::Webp && factor > 1.0 && header->Bands == 3) {
    reduction.webp_scale = 1.0 / factor;
  }
  return reduction;
}

// Grey or RGB without alpha, in the loader's sample type: CMYK becomes sRGB, alpha is dropped
// without blending, so transparent pixels keep their stored colour.
Image colour_without_alpha(Image image) {
  if (image->Type == VIPS_INTERPRETATION_CMYK) {
    image = run([&](VipsImage** out) {
      return vips_colourspace(image.get(), out, VIPS_INTERPRETATION_sRGB, nullptr);
    });
    if (!image) return nullptr;
  }
  if (vips_image_hasalpha(image.get())) {
    const int colour_bands = image->Bands - 1;
    image = run([&](VipsImage** out) {
      return vips_extract_band(image.get(), out, 0, "n", colour_bands, nullptr);
    });
    if (!image) return nullptr;
  }
  if (image->Bands != 1 && image->Bands != 3) return nullptr;
  return image;
}

struct Tap {
  int index;
  float weight;
};

// For each of `dst` target samples, the source samples it covers and the share of each: the exact
// area average along one axis, for enlarging as for reducing.
std::vector<std::vector<Tap>> area_taps(int src, int dst) {
  std::vector<std::vector<Tap>> taps(dst);
  const double scale = double(src) / dst;
  for (int o = 0; o < dst; ++o) {
    const double lo = o * scale;
    const double hi = std::min<double>((o + 1) * scale, src);
    double total = 0;
    for (int i = int(std::floor(lo)); i < src && i < hi; ++i) {
      const double covered = std::min<double>(hi, i + 1) - std::max<double>(lo, i);
      if (covered <= 0) continue;
      taps[o].push_back({i, float(covered)});
      total += covered;
    }
    for (auto& tap : taps[o]) tap.weight = float(tap.weight / total);
  }
  return taps;
}

// Area resampling of interleaved samples of type T, one axis after the other, into 8-bit samples
// (`scale` maps the loader's range onto 0..255). Each source row is resampled across once, when
// the first result row that covers it is made; a result row covers its source rows in order and
// shares at most its last one with the next, so two resampled rows are all that is kept.
template <class T>
std::string resample_area(const T* src, int width, int height, int bands, ThumbnailSize target, float scale) {
  const auto across = area_taps(width, target.width);
  const auto down = area_taps(height, target.height);
  const std::size_t row_size = std::size_t(target.width) * bands;

  struct Resampled {
    int index = -1;
    std::vector<float> samples;
  };
  Resampled kept[2] = {{-1, std::vector<float>(row_size)}, {-1, std::vector<float>(row_size)}};
  const auto resampled_row = [&](int y) -> const std::vector<float>& {
    for (const Resampled& k : kept)
      if (k.index == y) return k.samples;
    Resampled& slot = kept[0].index < kept[1].index ? kept[0] : kept[1];
    slot.index = y;
    std::fill(slot.samples.begin(), slot.samples.end(), 0.0f);
    const T* in = src + std::size_t(y) * width * bands;
    float* out = slot.samples.data();
    for (int x = 0; x < target.width; ++x)
      for (const Tap& tap : across[x])
        for (int b = 0; b < bands; ++b) out[x * bands + b] += tap.weight * static_cast<float>(in[tap.index * bands + b]);
    return slot.samples;
  };

  std::string result(row_size * target.height, '\0');
  std::vector<float> sum(row_size);
  for (int y = 0; y < target.height; ++y) {
    std::fill(sum.begin(), sum.end(), 0.0f);
    for (const Tap& tap : down[y]) {
      const std::vector<float>& in = resampled_row(tap.index);
      for (std::size_t i = 0; i < row_size; ++i) sum[i] += tap.weight * in[i];
    }
    std::transform(sum.begin(), sum.end(), result.begin() + std::ptrdiff_t(y * row_size), [scale](float v) {
      return char(std::uint8_t(std::clamp(std::lround(v * scale), 0l, 255l)));
    });
  }
  return result;
}

// resample_area of a picture whose samples are laid out as the library's `format` says; none for
// formats that no allowed loader produces.
std::optional<std::string> resample_area_of(VipsBandFormat format, const void* src, int width, int height, int bands,
                                            ThumbnailSize target, float scale) {
  switch (format) {
    case VIPS_FORMAT_UCHAR:
      return resample_area(static_cast<const std::uint8_t*>(src), width, height, bands, target, scale);
    case VIPS_FORMAT_USHORT:
      return resample_area(static_cast<const std::uint16_t*>(src), width, height, bands, target, scale);
    case VIPS_FORMAT_FLOAT:
      return resample_area(static_cast<const float*>(src), width, height, bands, target, scale);
    case VIPS_FORMAT_DOUBLE:
      return resample_area(static_cast<const double*>(src), width, height, bands, target, scale);
    default:
      return std::nullopt;
  }
}

// How a sample of the loader's type maps onto 0..255; none for types no allowed loader produces.
std::optional<float> eight_bit_scale(VipsBandFormat format) {
  switch (format) {
    case VIPS_FORMAT_UCHAR:
      return 1.0f;
    case VIPS_FORMAT_USHORT:
      return 255.0f / 65535.0f;
    case VIPS_FORMAT_FLOAT:
    case VIPS_FORMAT_DOUBLE:
      return 255.0f;
    default:
      return std::nullopt;
  }
}

std::optional<std::string> encode_jpeg(VipsImage* image) {
  void* buffer = nullptr;
  std::size_t length = 0;
  if (vips_jpegsave_buffer(image, &buffer, &length, "Q", 75, "interlace", FALSE, "strip", TRUE,
                           "optimize_coding", FALSE, nullptr) != 0) {
    vips_error_clear();
    g_free(buffer);
    return std::nullopt;
  }
  std::unique_ptr<void, GFree> owned(buffer);
  return std::string(static_cast<const char*>(buffer), length);
}

// 8-bit pixels turned upright by the EXIF `orientation` and encoded.
std::optional<std::string> upright_jpeg(const std::string& pixels, ThumbnailSize size, int bands, int orientation) {
  // The pixels outlive the image, which is encoded before this returns.
  Image image(vips_image_new_from_memory(pixels.data(), pixels.size(), size.width, size.height, bands, VIPS_FORMAT_UCHAR));
  if (!image) return std::nullopt;
  const auto interpretation = bands == 1 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB;
  image = run([&](VipsImage** out) { return vips_copy(image.get(), out, "interpretation", interpretation, nullptr); });
  if (!image) return std::nullopt;
  if (orientation > 1 && orientation <= 8) {
    vips_image_set_int(image.get(), VIPS_META_ORIENTATION, orientation);
    image = run([&](VipsImage** out) { return vips_autorot(image.get(), out, nullptr); });
    if (!image) return std::nullopt;
  }
  return encode_jpeg(image.get());
}

// The thumbnail of an encoded photo: the format from its leading bytes, checked against the
// library's own guess, then decoded (shrunk while decoding where the format allows), scaled by
// area, turned upright and encoded.
std::optional<std::string> thumbnail_of(Encoded encoded) {
  if (!vips_ready()) return std::nullopt;
  const auto leading = encoded.prefix(16);
  if (!leading) return std::nullopt;
  const auto format = format_of(*leading);
  if (!format) return std::nullopt;

  Image image;
  if (*format == Format::Bmp) {
    image = open_bitmap(encoded);
  } else {
    // A WebP file ends with its RIFF chunk, whose size the header gives: what follows is not read.
    if (*format == Format::Webp) {
      const auto riff = [&](int i) { return std::uint64_t(static_cast<unsigned char>((*leading)[4 + i])) << (8 * i); };
      encoded.limit = std::min(encoded.limit, 8 + (riff(0) | riff(1) | riff(2) | riff(3)));
    }
    // The library must agree on the format, so a file that merely starts like one of ours and that
    // it would read otherwise goes nowhere.
    {
      const Source source = encoded.source();
      if (!source) return std::nullopt;
      const char* found = vips_foreign_find_load_source(source.get());
      vips_error_clear();
      if (found == nullptr || std::string_view(found) != loader_of(*format)) return std::nullopt;
    }
    image = open_image(*format, encoded, LoadReduction{});
  }
  if (!image || decoded_bytes(image.get()) > kMaxDecodedBytes) return std::nullopt;
  const VipsBandFormat sample_format = image->BandFmt;
  const auto scale_to_8bit = eight_bit_scale(sample_format);
  if (!scale_to_8bit) return std::nullopt;

  // The box applies to the upright picture; pixels are scaled as stored and turned at the end.
  const int orientation = vips_image_get_orientation(image.get());
  const bool swaps = vips_image_get_orientation_swap(image.get());
  const int stored_width = image->Xsize;
  const int stored_height = image->Ysize;
  const ThumbnailSize upright =
      swaps ? thumbnail_size(stored_height, stored_width) : thumbnail_size(stored_width, stored_height);
  const ThumbnailSize target = swaps ? ThumbnailSize{upright.height, upright.width} : upright;

  if (*format != Format::Bmp) {
    const LoadReduction reduction = load_reduction_for(*format, image.get(), target);
    if (reduction.jpeg_shrink > 1 || reduction.webp_scale < 1.0) {
      image = open_image(*format, encoded, reduction);
      if (!image) return std::nullopt;
    }
  }
  image = colour_without_alpha(std::move(image));
  if (!image) return std::nullopt;

  // Whole box shrinks first (an exact area average, streamed), so that at most a factor below two
  // per axis is left for the area resampling in memory.
  const int shrink_x = std::max(1, image->Xsize / target.width);
  const int shrink_y = std::max(1, image->Ysize / target.height);
  if (shrink_x > 1 || shrink_y > 1) {
    image = run([&](VipsImage** out) { return vips_shrink(image.get(), out, shrink_x, shrink_y, nullptr); });
    if (!image) return std::nullopt;
  }
  std::size_t size = 0;
  std::unique_ptr<void, GFree> samples(vips_image_write_to_memory(image.get(), &size));
  if (!samples) {
    vips_error_clear();
    return std::nullopt;
  }
  const int bands = image->Bands;
  const auto pixels = resample_area_of(image->BandFmt, samples.get(), image->Xsize, image->Ysize, bands, target,
                                       *scale_to_8bit);
  samples.reset();
  image.reset();
  if (!pixels) return std::nullopt;
  return upright_jpeg(*pixels, target, bands, orientation);
}

}  // namespace

ThumbnailSize thumbnail_size(int width, int height) {
  const double f = std::min(double(kThumbnailBox) / width, double(kThumbnailBox) / height);
  const auto side = [f](int n) { return std::max(1, int(std::round(n * f))); };
  return {side(width), side(height)};
}

std::optional<std::string> make_image_thumbnail(std::string_view bytes) {
  return thumbnail_of(Encoded{bytes, -1, bytes.size()});
}

std::optional<std::string> photo_thumbnail(std::string bytes) {
  auto thumbnail = make_image_thumbnail(bytes);
  std::string().swap(bytes);
  return thumbnail;
}

std::optional<std::string> photo_file_thumbnail(const std::filesystem::path& path) {
  auto fd = open_fd(path, O_RDONLY);
  if (!fd) return std::nullopt;
  struct stat info {};
  if (::fstat(fd->get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return thumbnail_of(Encoded{{}, fd->get(), static_cast<std::uint64_t>(info.st_size)});
}

}  // namespace ferrolanth
