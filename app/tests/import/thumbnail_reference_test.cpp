// The thumbnails of a set of stored photos (every allowed format, with orientation, alpha, 16-bit,
// grey, palette, tiny and enlarged pictures) compared with reference thumbnails kept beside them:
// same size and channels, and the same look within a small tolerance, so that a change of how the
// pictures are decoded or resampled cannot change what the gallery shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "import/image_thumbnail.hpp"
#include "import/media_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace ferrolanth {
namespace {

namespace fs = std::filesystem;

const fs::path kFolder = fs::path(FERROLANTH_IMPORT_FIXTURES) / "thumbnails";

// The stored photos, each with its reference thumbnail under references/ (same stem, ".jpg").
std::vector<fs::path> photos() {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(kFolder))
    if (entry.is_regular_file() && entry.path().has_extension()) found.push_back(entry.path());
  std::sort(found.begin(), found.end());
  return found;
}

struct Difference {
  double worst_channel_mean = 0;  // the largest of the per-channel mean absolute differences
  double far_share = 0;           // share of samples more than 48 apart
};

Difference difference(const test::DecodedJpeg& a, const test::DecodedJpeg& b) {
  std::vector<double> sums(a.bands, 0.0);
  std::size_t far = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i) {
    const int d = std::abs(int(static_cast<unsigned char>(a.pixels[i])) - int(static_cast<unsigned char>(b.pixels[i])));
    sums[i % a.bands] += d;
    far += d > 48 ? 1 : 0;
  }
  const double per_channel = double(a.pixels.size()) / a.bands;
  Difference result;
  for (double sum : sums) result.worst_channel_mean = std::max(result.worst_channel_mean, sum / per_channel);
  result.far_share = double(far) / double(a.pixels.size());
  return result;
}

class ThumbnailReferences : public testing::TestWithParam<fs::path> {};

TEST_P(ThumbnailReferences, KeepTheirSizeAndLook) {
  const fs::path& photo = GetParam();
  const fs::path reference_path = kFolder / "references" / photo.filename().replace_extension(".jpg");
  const auto reference = test::decode_jpeg(test::read_bytes(reference_path));
  const auto thumbnail = make_image_thumbnail(test::read_bytes(photo));
  ASSERT_TRUE(thumbnail.has_value());
  // The file read as the decoder asks gives the same bytes as the file held in memory.
  EXPECT_EQ(photo_file_thumbnail(photo), thumbnail);
  const auto made = test::decode_jpeg(*thumbnail);
  ASSERT_EQ(made.width, reference.width);
  ASSERT_EQ(made.height, reference.height);
  ASSERT_EQ(made.bands, reference.bands);
  const Difference d = difference(made, reference);
  // Decoding shrunk moves a lossy picture's chroma edges a little, and the JPEG encoder turns any
  // change into noise of about a level: a mean of 3.5 levels allows that, and a shifted, blended,
  // subsampled or turned picture goes well beyond it or beyond the share of far samples.
  EXPECT_LE(d.worst_channel_mean, 3.5);
  EXPECT_LE(d.far_share, 0.002);
}

INSTANTIATE_TEST_SUITE_P(StoredPhotos, ThumbnailReferences, testing::ValuesIn(photos()), [](const auto& info) {
  std::string name = info.param.filename().string();
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
});

TEST(ThumbnailReferenceSet, HoldsEveryFormat) {
  std::set<std::string> extensions;
  for (const auto& photo : photos()) extensions.insert(photo.extension().string());
  EXPECT_EQ(extensions, (std::set<std::string>{".bmp", ".gif", ".jpg", ".png", ".webp"}));
  EXPECT_GE(photos().size(), 25u);
}

}  // namespace
}  // namespace ferrolanth
