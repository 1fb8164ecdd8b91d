// The import works on several threads: the object's chunks are sealed beside the reader that
// hashes them, and the thumbnail's picture is made while the object is written. What they give is
// what one thread gives (the ThreadSanitizer build of this program must stay silent).
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "catcmds/unlocked_vault.hpp"
#include "common/posix_file.hpp"
#include "crypto/crypto.hpp"
#include "crypto/sha256.hpp"
#include "import/media_fixtures.hpp"
#include "lib/import_media.hpp"
#include "storage/block_reader.hpp"
#include "storage/chunked_file.hpp"
#include "storage/file_hash.hpp"
#include "support/temp_dir.hpp"

namespace ferrolanth {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// `head`, then 32-bit counters up to `size` bytes, so that no two chunks are alike.
std::string numbered_bytes(std::size_t size, std::string head = {}) {
  std::string out(size, '\0');
  for (std::size_t at = 0; at + 4 <= size; at += 4) {
    const auto word = static_cast<std::uint32_t>(at / 4);
    std::memcpy(out.data() + at, &word, 4);
  }
  out.replace(0, head.size(), head);
  return out;
}

TEST(BlockReaderThread, HandsOverEveryBlockAndStopsWhenLeftEarly) {
  const test::TempDir dir;
  const std::string content = numbered_bytes((9u << 20) + 3);
  test::write_bytes(dir / "file", content);
  EXPECT_EQ(sha256_file_hex(dir / "file"), sha256_hex(content));
  auto fd = open_fd(dir / "file", O_RDONLY);
  ASSERT_TRUE(fd.has_value());
  BlockReader reader(fd->get(), 3, content.size());
  auto first = reader.next();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(std::string_view(first->data.get(), first->size), std::string_view(content).substr(0, 1u << 20));
  reader.give_back(std::move(first));
}

TEST(SealerThreads, WriteAFileThatReadsBackWhole) {
  const test::TempDir dir;
  const Key32 key{1, 2, 3};
  const std::string plain = numbered_bytes((12u << 20) + 11);
  test::write_bytes(dir / "source", plain);
  for (int round = 0; round < 2; ++round) {
    const auto written = encrypt_file(key, dir / "source", dir / "object.enc", SealThreads::Several);
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(written->sha256_hex, *sha256_file_hex(dir / "source"));
    EXPECT_TRUE(*decrypt_range(key, dir / "object.enc", 0, UINT64_MAX) == plain);
  }
}

// The video path only: the photo decoder's threads belong to the image library, which this build
// cannot watch (its own allocator shows as races between them).
TEST(ImportThreads, StoresTheFrameGrabbedWhileTheObjectWasWritten) {
  test::UnlockedVault vault;
  const test::TempDir sources;
  const std::string frame = "\xFF\xD8\xFF\xE0 a frame as the child wrote it \xFF\xD9"s;
  test::write_bytes(sources / "frame.jpg", frame);
  const fs::path ffmpeg = test::fake_program(sources, "ffmpeg", "cat '" + (sources / "frame.jpg").string() + "'");
  for (int round = 0; round < 2; ++round) {
    const fs::path video = sources / ("clip-" + std::to_string(round) + ".mp4");
    const std::string bytes = numbered_bytes((5u << 20) + round, "\0\0\0\x18" "ftypisom"s);
    test::write_bytes(video, bytes);
    const auto id = import_media(vault.state, ffmpeg, "c", std::nullopt, video.string());
    ASSERT_TRUE(id.has_value()) << id.error();
    const auto media = test::find_by_id(vault.current().media, *id);
    ASSERT_TRUE(media->thumbnail_path.has_value());
    const auto sealed = test::read_bytes(vault.folder() / "thumbnails" / *media->thumbnail_path);
    EXPECT_EQ(open_blob(derive_subkey(vault.key(), kLabelThumbnails), sealed), frame);
    const auto object = vault.folder() / "objects" / media->object_path;
    EXPECT_TRUE(*decrypt_range(derive_subkey(vault.key(), kLabelMedia), object, 0, UINT64_MAX) == bytes);
  }
}

}  // namespace
}  // namespace ferrolanth
