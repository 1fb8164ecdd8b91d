// The import works on several threads: the object's chunks are sealed beside the reader that
// hashes them, and the thumbnail's picture is made while the object is written. What they give is
// what one thread gives (the ThreadSanitizer build of this program must stay silent).
#include <gtest/gtest.h>

#include <string>

#include "catcmds/unlocked_vault.hpp"
#include "crypto/crypto.hpp"
#include "import/media_fixtures.hpp"
#include "lib/import_media.hpp"
#include "storage/chunked_file.hpp"
#include "storage/file_hash.hpp"
#include "support/temp_dir.hpp"

namespace ferrolanth {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

std::string numbered_bytes(std::size_t size, std::string head = {}) {
  for (std::uint32_t i = 0; head.size() < size; ++i) head.append(reinterpret_cast<const char*>(&i), sizeof i);
  head.resize(size);
  return head;
}

TEST(SealerThreads, WriteAFileThatReadsBackWhole) {
  const test::TempDir dir;
  const Key32 key{1, 2, 3};
  const std::string plain = numbered_bytes((16u << 20) + 11);
  test::write_bytes(dir / "source", plain);
  for (int round = 0; round < 3; ++round) {
    const auto written = encrypt_file(key, dir / "source", dir / "object.enc", SealThreads::Several);
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(written->sha256_hex, *sha256_file_hex(dir / "source"));
    EXPECT_TRUE(*decrypt_range(key, dir / "object.enc", 0, UINT64_MAX) == plain);
  }
}

TEST(ImportThreads, StoresTheThumbnailMadeWhileTheObjectWasWritten) {
  test::UnlockedVault vault;
  const test::TempDir sources;
  const std::string frame = test::encode(test::solid(400, 300, {9, 99, 199}).get(), ".jpg");
  test::write_bytes(sources / "frame.jpg", frame);
  const fs::path ffmpeg = test::fake_program(sources, "ffmpeg", "cat '" + (sources / "frame.jpg").string() + "'");
  const fs::path video = sources / "clip.mp4";
  test::write_bytes(video, numbered_bytes(6u << 20, "\0\0\0\x18" "ftypisom"s));
  const fs::path photo = sources / "photo.png";
  test::write_bytes(photo, test::encode(test::solid(800, 600, {200, 100, 50}).get(), ".png"));

  for (const fs::path& source : {video, photo}) {
    SCOPED_TRACE(source.filename().string());
    const auto id = import_media(vault.state, ffmpeg, "c", std::nullopt, source.string());
    ASSERT_TRUE(id.has_value()) << id.error();
    const auto media = test::find_by_id(vault.current().media, *id);
    ASSERT_TRUE(media->thumbnail_path.has_value());
    const auto sealed = test::read_bytes(vault.folder() / "thumbnails" / *media->thumbnail_path);
    const auto jpeg = open_blob(derive_subkey(vault.key(), kLabelThumbnails), sealed);
    ASSERT_TRUE(jpeg.has_value());
    EXPECT_EQ(test::decode_jpeg(*jpeg).width, 400);
    const auto object = vault.folder() / "objects" / media->object_path;
    EXPECT_TRUE(*decrypt_range(derive_subkey(vault.key(), kLabelMedia), object, 0, UINT64_MAX) ==
                test::read_bytes(source));
  }
}

}  // namespace
}  // namespace ferrolanth
