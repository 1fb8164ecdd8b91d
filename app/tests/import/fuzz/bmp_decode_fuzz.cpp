// The libFuzzer target of the BMP decoder (built by ./run beside this file, with ASan and UBSan),
// and the checks it makes of each input.
#include "import/fuzz/bmp_decode_fuzz.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "import/bmp_decode.hpp"

namespace ferrolanth::fuzz {

// The extent is taken twice, from at most the first kBmpHeaderBytes bytes and from the whole
// input; both may be none, and they must agree, so a caller may size its read from the header
// alone.
std::optional<std::string> bmp_decode_contract_broken(std::string_view bytes) {
  const auto extent = bmp_extent(bytes.substr(0, std::min(bytes.size(), kBmpHeaderBytes)), kFuzzPixelBudget);
  if (extent != bmp_extent(bytes, kFuzzPixelBudget)) return "the header prefix and the whole file give other extents";
  const auto image = decode_bmp(bytes, kFuzzPixelBudget);
  // An input that does not decode breaks no promise; the remaining checks apply only to images.
  if (!image) return std::nullopt;
  if (!extent) return "an image without an extent";
  if (image->width == 0 || image->height == 0) return "an empty image";
  // Widened to 64 bits before multiplying, so width x height x 3 cannot wrap.
  const std::uint64_t pixel_bytes = std::uint64_t{image->width} * image->height * 3;
  if (image->pixels.size() != pixel_bytes) return "the pixels do not match the size";
  if (pixel_bytes > kFuzzPixelBudget) return "an image beyond the budget";
  // An extent at or past the end leaves nothing to cut, so the re-decode runs only for a shorter
  // prefix.
  if (*extent < bytes.size()) {
    const auto cut = decode_bmp(bytes.substr(0, static_cast<std::size_t>(*extent)), kFuzzPixelBudget);
    if (!cut || cut->width != image->width || cut->height != image->height || cut->pixels != image->pixels)
      return "the file cut at its extent decodes otherwise";
  }
  return std::nullopt;
}

}  // namespace ferrolanth::fuzz

#ifdef FERROLANTH_LIBFUZZER
// The broken promise is printed, and the abort makes libFuzzer keep the input as a crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto broken =
      ferrolanth::fuzz::bmp_decode_contract_broken(std::string_view(reinterpret_cast<const char*>(data), size));
  if (broken) {
    std::fprintf(stderr, "bmp_decode: %s\n", broken->c_str());
    std::abort();
  }
  return 0;
}
#endif
