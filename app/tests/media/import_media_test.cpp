#include "lib/import_media.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "catcmds/unlocked_vault.hpp"
#include "crypto/crypto.hpp"
#include "import/media_fixtures.hpp"
#include "storage/chunked_file.hpp"
#include "storage/file_hash.hpp"
#include "storage/paths.hpp"

namespace ferrolanth {
namespace {

namespace fs = std::filesystem;

TEST(MediaNameOf, DropsTheLastExtensionOnly) {
  const struct {
    const char* path;
    std::optional<std::string> name;
  } cases[] = {
      {"/photos/IMG_0042.JPG", "IMG_0042"},
      {"/photos/archive.tar.gz", "archive.tar"},
      {"/photos/.hidden", ".hidden"},
      {"/photos/README", "README"},
      {"/photos/name.", "name"},
      {"relative/clip.mp4", "clip"},
      {"clip.mp4", "clip"},
      {"/photos/dir.d/plain", "plain"},
      {"/photos/", std::nullopt},
      {"", std::nullopt},
      {"/", std::nullopt},
      {"/photos/..", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(media_name_of(c.path), c.name);
  }
}

using test::files_under;

class ImportMedia : public ::testing::Test {
 protected:
  void SetUp() override { vault.add_category("cat", 0); }

  fs::path write_photo(const std::string& name, int width, int height, std::vector<double> colour = {40, 90, 200}) {
    const fs::path path = sources / name;
    test::write_bytes(path, test::encode(test::solid(width, height, std::move(colour)).get(), ".jpg"));
    return path;
  }

  fs::path write_clip(const std::string& name, const std::string& duration = "2") {
    const fs::path path = sources / name;
    test::write_test_clip(path, duration);
    return path;
  }

  CommandResult<std::string> import(const fs::path& path, std::optional<std::string> album = std::nullopt,
                                    const fs::path& ffmpeg = "ffmpeg") {
    return import_media(vault.state, ffmpeg, "cat", album, path.string());
  }

  std::optional<MediaRow> row(const std::string& id) { return test::find_by_id(vault.current().media, id); }

  // The thumbnail of a media, opened with the thumbnails key.
  std::string open_thumbnail(const MediaRow& media) {
    const auto sealed = test::read_bytes(vault.folder() / "thumbnails" / *media.thumbnail_path);
    auto jpeg = open_blob(derive_subkey(vault.key(), kLabelThumbnails), sealed);
    if (!jpeg) throw std::runtime_error("the thumbnail does not open");
    return *jpeg;
  }

  test::UnlockedVault vault;
  test::TempDir sources;
};

TEST_F(ImportMedia, StoresAPhotoWithItsSealedThumbnail) {
  const fs::path photo = write_photo("IMG_0042.JPG", 800, 600);
  const auto id = import(photo, "album-1");
  ASSERT_TRUE(id.has_value()) << id.error();
  EXPECT_EQ(id->size(), 36u);

  const auto media = row(*id);
  ASSERT_TRUE(media.has_value());
  EXPECT_EQ(media->category_id, "cat");
  EXPECT_EQ(media->album_id, "album-1");
  EXPECT_EQ(media->kind, "photo");
  EXPECT_EQ(media->name, "IMG_0042");
  EXPECT_EQ(media->rating, 0);
  EXPECT_EQ(media->mime, "image/jpeg");
  EXPECT_EQ(media->object_path, object_rel_path(*id));
  EXPECT_EQ(media->original_hash, *sha256_file_hex(photo));
  EXPECT_EQ(media->size_bytes, static_cast<std::int64_t>(fs::file_size(photo)));
  EXPECT_FALSE(media->favorite);
  EXPECT_EQ(media->deleted_at, std::nullopt);
  ASSERT_TRUE(media->thumbnail_path.has_value());
  EXPECT_NE(*media->thumbnail_path, media->object_path);
  EXPECT_TRUE(media->thumbnail_path->ends_with(".enc"));

  // The object decrypts to the source; the thumbnail to a JPEG that fits the box.
  const fs::path object = vault.folder() / "objects" / media->object_path;
  EXPECT_TRUE(*decrypt_range(derive_subkey(vault.key(), kLabelMedia), object, 0, UINT64_MAX) ==
              test::read_bytes(photo));
  const auto thumbnail = test::decode_jpeg(open_thumbnail(*media));
  EXPECT_EQ(thumbnail.width, 400);
  EXPECT_EQ(thumbnail.height, 300);

  // Audited without naming anything, and saved.
  EXPECT_EQ(test::audit_events(vault.current()), (test::Events{{"media_import", "photo"}}));
  EXPECT_EQ(vault.saved().media, vault.current().media);
}

TEST_F(ImportMedia, StoresAVideoWithAFrameAsThumbnail) {
  const auto id = import(write_clip("holiday.mp4"));
  ASSERT_TRUE(id.has_value()) << id.error();
  const auto media = row(*id);
  EXPECT_EQ(media->kind, "video");
  EXPECT_EQ(media->mime, "video/mp4");
  EXPECT_EQ(media->name, "holiday");
  EXPECT_EQ(media->album_id, std::nullopt);
  ASSERT_TRUE(media->thumbnail_path.has_value());
  EXPECT_EQ(test::decode_jpeg(open_thumbnail(*media)).width, 400);
  EXPECT_EQ(test::audit_events(vault.current()), (test::Events{{"media_import", "video"}}));
}

TEST_F(ImportMedia, KeepsMediaWithoutThumbnail) {
  const fs::path avif = sources / "photo.avif";
  test::write_bytes(avif, test::read_bytes(fs::path(FERROLANTH_IMPORT_FIXTURES) / "grey16x16.avif"));
  const fs::path broken_bmp = sources / "broken.bmp";
  test::write_bytes(broken_bmp, "BM" + std::string(200, '\x07'));
  const fs::path clip = write_clip("clip.mp4", "1");
  const struct {
    const char* label;
    fs::path path;
    fs::path ffmpeg;
    const char* mime;
  } cases[] = {
      {"AVIF", avif, "ffmpeg", "image/avif"},
      {"broken bitmap", broken_bmp, "ffmpeg", "image/bmp"},
      {"video without ffmpeg", clip, sources / "no-ffmpeg", "video/mp4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto id = import(c.path, std::nullopt, c.ffmpeg);
    ASSERT_TRUE(id.has_value()) << id.error();
    const auto media = row(*id);
    EXPECT_EQ(media->mime, c.mime);
    EXPECT_EQ(media->thumbnail_path, std::nullopt);
  }
  EXPECT_EQ(files_under(vault.folder() / "thumbnails"), 0u);
  EXPECT_EQ(files_under(vault.folder() / "objects"), 3u);
}

TEST_F(ImportMedia, RefusesAnActiveDuplicateButNotATrashedOne) {
  const fs::path photo = write_photo("a.jpg", 40, 30);
  const fs::path same_content = sources / "renamed.png";
  fs::copy_file(photo, same_content);
  const auto first = import(photo);
  ASSERT_TRUE(first.has_value());
  const std::size_t objects = files_under(vault.folder() / "objects");

  EXPECT_EQ(import(photo).error(), "ce fichier est déjà présent dans le coffre");
  EXPECT_EQ(import(same_content).error(), "ce fichier est déjà présent dans le coffre");
  EXPECT_EQ(files_under(vault.folder() / "objects"), objects);
  EXPECT_EQ(vault.current().media.size(), 1u);

  vault.exec("UPDATE media SET deleted_at = 5 WHERE id = ?1", {*first});
  const auto again = import(same_content);
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(row(*again)->name, "renamed");
}

TEST_F(ImportMedia, RefusesWhatItCannotReadOrRecognise) {
  const fs::path text = sources / "notes.jpg";
  test::write_bytes(text, "not a picture at all");
  const fs::path empty = sources / "empty.png";
  test::write_bytes(empty, "");
  const fs::path photo = write_photo("photo.jpg", 40, 30);
  const fs::path cut_by_nul = photo.string() + std::string(1, '\0') + ".mp4";
  const struct {
    const char* label;
    fs::path path;
    const char* error;
  } cases[] = {
      {"text file", text, "type de fichier non pris en charge"},
      {"empty file", empty, "type de fichier non pris en charge"},
      {"missing file", sources / "missing.jpg", "erreur disque"},
      {"a folder", sources.path(), "erreur disque"},
      {"a path holding a NUL", cut_by_nul, "erreur disque"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(import(c.path).error(), c.error);
  }
  // Nothing written: no object, no row, no audit, no snapshot.
  EXPECT_EQ(files_under(vault.folder()), 0u);
  EXPECT_TRUE(vault.current().media.empty());
  EXPECT_TRUE(vault.current().audit_log.empty());
}

TEST_F(ImportMedia, AnswersLockedBeforeOpeningTheSource) {
  vault.lock();
  EXPECT_EQ(import(sources / "missing.jpg").error(), "coffre verrouillé");
}

TEST_F(ImportMedia, AnswersLockedWhenTheDatabaseIsGone) {
  const fs::path photo = write_photo("a.jpg", 40, 30);
  vault.state.db.lock()->reset();
  EXPECT_EQ(import(photo).error(), "coffre verrouillé");
  EXPECT_EQ(files_under(vault.folder()), 0u);
}

}  // namespace
}  // namespace ferrolanth
