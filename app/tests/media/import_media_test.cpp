/*
 * Tests the media import: deriving a name from a path, storing photos and videos as encrypted
 * objects with sealed thumbnails, refusing unrecognised, unreadable and duplicate sources, and
 * removing what an import wrote when a later step fails. The ImportMedia fixture unlocks a vault
 * with the category "cat" and writes sources into a temporary folder. Each test calls
 * import_media, then checks the rows, the audit log, the saved snapshot and the objects and
 * thumbnails folders. Failures are injected through FileOps subclasses passed as the last
 * argument, a file size limit, a full-disk double or a private tmpfs. Fake ffmpeg programs control
 * when the frame grab answers.
 */
#include "lib/import_media.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <csignal>
#include <cstring>

#include <map>
#include <string>

#include "catcmds/unlocked_vault.hpp"
#include "crypto/crypto.hpp"
#include "crypto/primitives.hpp"
#include "import/media_fixtures.hpp"
#include "storage/chunked_file.hpp"
#include "storage/file_hash.hpp"
#include "storage/paths.hpp"
#include "lib/lock.hpp"
#include "support/bytes.hpp"
#include "support/failing_file_ops.hpp"
#include "support/test_app.hpp"
#include "support/watchdog.hpp"

namespace ferrolanth {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Only the text after the last dot of the last component is dropped. A leading dot is part of the
// name, a trailing dot is dropped alone, and a path ending in a separator, "", "/" or ".." gives
// no name at all.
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
    // Tags any failure with its path, so the failing row of the table can be told apart.
    SCOPED_TRACE(c.path);
    EXPECT_EQ(media_name_of(c.path), c.name);
  }
}

using test::files_under;

class ImportMedia : public ::testing::Test {
 protected:
  // Creates the category "cat" that every import in this fixture names.
  void SetUp() override { vault.add_category("cat", 0); }

  // The file name keeps its extension, so media_name_of gives the name the tests expect, such as
  // "IMG_0042" from "IMG_0042.JPG".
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

  // The ffmpeg argument is a program path. Tests pass a missing path to get no frame grab, or a
  // fake script to control its timing.
  CommandResult<std::string> import(const fs::path& path, std::optional<std::string> album = std::nullopt,
                                    const fs::path& ffmpeg = "ffmpeg") {
    return import_media(vault.state, ffmpeg, "cat", album, path.string());
  }

  // Searches the in-memory state, not the saved snapshot. It gives an empty optional when no row
  // has that id.
  std::optional<MediaRow> row(const std::string& id) { return test::find_by_id(vault.current().media, id); }

  // The thumbnail of a media, opened with the thumbnails key.
  std::string open_thumbnail(const MediaRow& media) {
    // thumbnail_path is relative to the thumbnails folder. The blob is opened with the subkey
    // derived under kLabelThumbnails, not the media key.
    const auto sealed = test::read_bytes(vault.folder() / "thumbnails" / *media.thumbnail_path);
    auto jpeg = open_blob(derive_subkey(vault.key(), kLabelThumbnails), sealed);
    // Throws instead of returning an empty string, so a thumbnail that fails to open fails the
    // test where it is read.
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
  // The id is a 36-character string, and the object's path is derived from it alone.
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
  // original_hash is the hex SHA-256 of the source file. The duplicate tests below show that it
  // decides duplicates whatever the name or extension.
  EXPECT_EQ(media->original_hash, *sha256_file_hex(photo));
  EXPECT_EQ(media->size_bytes, static_cast<std::int64_t>(fs::file_size(photo)));
  EXPECT_FALSE(media->favorite);
  EXPECT_EQ(media->deleted_at, std::nullopt);
  ASSERT_TRUE(media->thumbnail_path.has_value());
  // The thumbnail is a separate encrypted file, never the object itself.
  EXPECT_NE(*media->thumbnail_path, media->object_path);
  EXPECT_TRUE(media->thumbnail_path->ends_with(".enc"));

  // The object decrypts to the source; the thumbnail to a JPEG that fits the box.
  const fs::path object = vault.folder() / "objects" / media->object_path;
  // A range from 0 to UINT64_MAX reads the whole object back.
  EXPECT_TRUE(*decrypt_range(derive_subkey(vault.key(), kLabelMedia), object, 0, UINT64_MAX) ==
              test::read_bytes(photo));
  const auto thumbnail = test::decode_jpeg(open_thumbnail(*media));
  // The thumbnail is scaled to a width of 400 and keeps its aspect ratio. 800 x 600 gives 400 x
  // 300, and the 100 x 50 photo further down gives 400 x 200, so small pictures are enlarged too.
  EXPECT_EQ(thumbnail.width, 400);
  EXPECT_EQ(thumbnail.height, 300);

  // Audited without naming anything, and saved.
  EXPECT_EQ(test::audit_events(vault.current()), (test::Events{{"media_import", "photo"}}));
  // The snapshot on disk already matches memory, so the import saves before it returns.
  EXPECT_EQ(vault.saved().media, vault.current().media);
}

TEST_F(ImportMedia, StoresAVideoWithAFrameAsThumbnail) {
  const auto id = import(write_clip("holiday.mp4"));
  ASSERT_TRUE(id.has_value()) << id.error();
  const auto media = row(*id);
  EXPECT_EQ(media->kind, "video");
  EXPECT_EQ(media->mime, "video/mp4");
  EXPECT_EQ(media->name, "holiday");
  // With no album given, album_id stays empty.
  EXPECT_EQ(media->album_id, std::nullopt);
  ASSERT_TRUE(media->thumbnail_path.has_value());
  EXPECT_EQ(test::decode_jpeg(open_thumbnail(*media)).width, 400);
  EXPECT_EQ(test::audit_events(vault.current()), (test::Events{{"media_import", "video"}}));
}

// Three sources are recognised but get no thumbnail, and each is still imported. An AVIF file
// cannot be thumbnailed, a bitmap has a valid signature but no decodable pixels, and a video's
// frame grab has no ffmpeg to run.
TEST_F(ImportMedia, KeepsMediaWithoutThumbnail) {
  const fs::path avif = sources / "photo.avif";
  test::write_bytes(avif, test::read_bytes(fs::path(FERROLANTH_IMPORT_FIXTURES) / "grey16x16.avif"));
  const fs::path broken_bmp = sources / "broken.bmp";
  // "BM" followed by 200 filler bytes is enough to give "image/bmp", but not enough to decode a
  // picture.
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
  // No thumbnail file is left behind by any of the three cases, while all three objects are kept.
  EXPECT_EQ(files_under(vault.folder() / "thumbnails"), 0u);
  EXPECT_EQ(files_under(vault.folder() / "objects"), 3u);
}

TEST_F(ImportMedia, GivesALargeFileWithFewPixelsItsThumbnail) {
  // A 100 x 50 JPEG padded with zeros to 530 MiB (a sparse file): beyond the decoding limit as a
  // file, far below it as pixels.
  const fs::path photo = write_photo("padded.jpg", 100, 50);
  // Extends the file with zeros up to 530 << 20 = 555,745,280 bytes, while the picture stays 100 x
  // 50.
  fs::resize_file(photo, 530ull << 20);
  const auto id = import(photo);
  ASSERT_TRUE(id.has_value()) << id.error();
  const auto media = row(*id);
  // size_bytes records the padded file size, not the size of the JPEG data.
  EXPECT_EQ(media->size_bytes, std::int64_t{530} << 20);
  ASSERT_TRUE(media->thumbnail_path.has_value());
  const auto thumbnail = test::decode_jpeg(open_thumbnail(*media));
  EXPECT_EQ(thumbnail.width, 400);
  EXPECT_EQ(thumbnail.height, 200);
}

TEST_F(ImportMedia, WritesTheObjectInTheChunkedFormatWhateverTheThreads) {
  // Thirteen chunks and a bit, sealed on several threads: every chunk sits at its place and
  // opens with its own nonce, and the readers give the source back.
  std::string bytes = "\0\0\0\x18" "ftypisom"s;
  // Appends a running counter, so each 1 MiB chunk has distinct content and a chunk stored at the
  // wrong place would not decrypt to the expected bytes.
  for (std::uint32_t i = 0; bytes.size() < (13u << 20) + 5; ++i) bytes.append(reinterpret_cast<char*>(&i), 4);
  // Trims the last append's overshoot to exactly 13 MiB + 5 bytes.
  bytes.resize((13u << 20) + 5);
  const fs::path video = sources / "long.mp4";
  test::write_bytes(video, bytes);
  // A missing ffmpeg means no thumbnail, so the object is the only file to inspect.
  const auto id = import(video, std::nullopt, sources / "no-ffmpeg");
  ASSERT_TRUE(id.has_value()) << id.error();

  const KeyBytes media_key(derive_subkey(vault.key(), kLabelMedia));
  const fs::path object = vault.folder() / "objects" / row(*id)->object_path;
  const std::string file = test::read_bytes(object);
  // 13 full chunks of 1 MiB, plus a final chunk of 5 bytes, make 14 chunks.
  const std::uint64_t chunks = 14;
  // A 32-byte header, the plaintext, and a 16-byte tag per chunk: 32 + 13,631,493 + 224 =
  // 13,631,749 bytes.
  ASSERT_EQ(file.size(), 32 + bytes.size() + 16 * chunks);
  EXPECT_EQ(file.substr(0, 4), "ZRF1");
  EXPECT_EQ(file.substr(4, 4), "\0\0\x10\0"s);
  EXPECT_EQ(file.substr(8, 8), "\x05\0\xd0\0\0\0\0\0"s);
  for (std::uint64_t i = 0; i < chunks; ++i) {
    std::array<std::uint8_t, kNonceSize> nonce{};
    // Bytes 16 to 31 of the header are shared by every chunk's nonce.
    std::copy(file.begin() + 16, file.begin() + 32, nonce.begin());
    // The last 8 nonce bytes hold the chunk index, most significant byte first, so chunk 1 ends in
    // 01.
    for (int b = 0; b < 8; ++b) nonce[16 + b] = static_cast<std::uint8_t>(i >> (8 * (7 - b)));
    // Every chunk is 1 MiB except the last, which holds the remaining 5 bytes.
    const std::size_t plain = std::min<std::size_t>(1u << 20, bytes.size() - i * (1u << 20));
    std::string opened(plain, '\0');
    // Chunk i starts at 32 + i × (1 MiB + 16) and spans its plaintext plus its tag. It is opened
    // with empty associated data.
    ASSERT_TRUE(xchacha_decrypt(media_key, nonce, "", std::string_view(file).substr(32 + i * ((1u << 20) + 16), plain + 16),
                                opened))
        << "chunk " << i;
    ASSERT_TRUE(opened == bytes.substr(i * (1u << 20), plain)) << "chunk " << i;
  }
  EXPECT_TRUE(*decrypt_range(media_key, object, 0, UINT64_MAX) == bytes);
  // The hash is taken over the source, not over the encrypted object.
  EXPECT_EQ(row(*id)->original_hash, *sha256_file_hex(video));
}

TEST_F(ImportMedia, AFailedEncryptionStoresNoThumbnailOfTheFrameGrabbedMeanwhile) {
  // The stand-in for ffmpeg notes that it runs and answers a good frame at once; the object's
  // write fails on the file size limit only after 64 MiB of source were hashed and 32 MiB written.
  const std::string frame = test::encode(test::solid(400, 300, {1, 2, 3}).get(), ".jpg");
  test::write_bytes(sources / "frame.jpg", frame);
  const fs::path grabbed = sources / "grabbed";
  // The script marks that it ran by touching `grabbed`, then prints the prepared frame.
  const fs::path ffmpeg = test::fake_program(
      sources, "quick-ffmpeg", "touch '" + grabbed.string() + "'; cat '" + (sources / "frame.jpg").string() + "'");
  const fs::path video = sources / "clip.mp4";
  // 64 MiB of payload behind an MP4 header: twice the file size limit set below.
  test::write_bytes(video, "\0\0\0\x18" "ftypisom"s + std::string(64u << 20, 'v'));

  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // With SIGXFSZ ignored, a write past RLIMIT_FSIZE fails with an error instead of killing the
  // test process.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limited = old;
  // Only the soft limit is lowered to 32 MiB, so it can be restored without privileges.
  limited.rlim_cur = 32u << 20;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  const auto id = import(video, std::nullopt, ffmpeg);
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);

  EXPECT_EQ(id, std::unexpected("erreur disque"s));
  // The fake program ran, so the frame grab overlapped the hashing and writing, yet the frame it
  // returned is not stored.
  EXPECT_TRUE(fs::exists(grabbed)) << "the frame was being taken while the source was hashed and written";
  EXPECT_EQ(files_under(vault.folder() / "thumbnails"), 0u);
  EXPECT_EQ(files_under(vault.folder() / "objects"), 0u) << "the half-written object is removed";
  EXPECT_TRUE(vault.current().media.empty());
  EXPECT_TRUE(vault.current().audit_log.empty());
}

TEST_F(ImportMedia, ADuplicateStopsTheFrameGrabBeforeAnswering) {
  // The second import of a video is refused after its hash; the frame grab started with it is
  // stopped rather than awaited, and nothing of it is stored.
  const fs::path video = write_clip("twice.mp4");
  ASSERT_TRUE(import(video).has_value());
  const fs::path late = sources / "late";
  // The fake program waits 2 seconds before touching `late`. If the import waited for it, `late`
  // would exist by the time the error came back.
  const fs::path slow = test::fake_program(sources, "slow-ffmpeg", "sleep 2; touch '" + late.string() + "'");
  EXPECT_EQ(import(video, std::nullopt, slow).error(), "ce fichier est déjà présent dans le coffre");
  // Only the first import's thumbnail remains.
  EXPECT_EQ(files_under(vault.folder() / "thumbnails"), 1u);
  EXPECT_FALSE(fs::exists(late)) << "the grab was waited for";
}

TEST_F(ImportMedia, RefusesAnActiveDuplicateButNotATrashedOne) {
  const fs::path photo = write_photo("a.jpg", 40, 30);
  // Same content under another name and extension: the duplicate check goes by content hash.
  const fs::path same_content = sources / "renamed.png";
  fs::copy_file(photo, same_content);
  const auto first = import(photo);
  ASSERT_TRUE(first.has_value());
  const std::size_t objects = files_under(vault.folder() / "objects");

  EXPECT_EQ(import(photo).error(), "ce fichier est déjà présent dans le coffre");
  EXPECT_EQ(import(same_content).error(), "ce fichier est déjà présent dans le coffre");
  EXPECT_EQ(files_under(vault.folder() / "objects"), objects);
  EXPECT_EQ(vault.current().media.size(), 1u);

  // Moving the first row to the trash through SQL takes it out of the duplicate check. The new row
  // is then named after the new file, "renamed".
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
  // As a C string, this path would stop at the existing photo. It must be refused with a disk
  // error, not imported as photo.jpg.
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

// Every file under `dir`, by path relative to `dir`, with the hash of its content.
std::map<std::string, std::size_t> contents_under(const fs::path& dir) {
  // The values are std::hash of each file's content. They are only compared for equality between a
  // before and an after snapshot.
  std::map<std::string, std::size_t> files;
  // A folder not yet created gives an empty map, the same as an empty folder.
  if (!fs::exists(dir)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    // Only regular files are recorded, so created or leftover directories do not change the
    // result.
    if (entry.is_regular_file())
      files[fs::relative(entry.path(), dir).string()] = std::hash<std::string>{}(test::read_bytes(entry.path()));
  }
  return files;
}

// The writes into files opened under a "thumbnails" folder fail as on a full disk: half of the
// first, then ENOSPC. Everything else goes through.
class ThumbnailWritesFail : public FileOps {
 public:
  // Opens through the real call, then records whether the returned descriptor is a thumbnail's.
  int open(const char* path, int flags, mode_t mode) override {
    const int fd = FileOps::open(path, flags, mode);
    // A descriptor number comes back once its file is closed: only the latest open counts.
    if (fd >= 0 && std::string_view(path).find("/thumbnails/") != std::string_view::npos) {
      thumbnail_fd_ = fd;
    } else if (fd == thumbnail_fd_) {
      thumbnail_fd_ = -1;
    }
    return fd;
  }
  ssize_t write(int fd, const void* data, std::size_t size) override {
    // Writes to any other descriptor go through unchanged.
    if (fd != thumbnail_fd_) return FileOps::write(fd, data, size);
    // After the first cut write, every later thumbnail write fails with ENOSPC.
    if (half_written_) {
      errno = ENOSPC;
      return -1;
    }
    // half_written_ is never reset, so across all files only one write is cut short. It writes
    // size / 2 bytes and reports that count.
    half_written_ = true;
    return FileOps::write(fd, data, size / 2);
  }

 private:
  int thumbnail_fd_ = -1;
  bool half_written_ = false;
};

TEST(ImportOnAFullDisk, LeavesNoPartialObjectSoThatTheVaultGoesOn) {
  test::OpenVault open;
  // OpenVault gives a temporary folder, an app with the vault unlocked, and the vault's paths.
  auto& [tmp, app, vault] = open;
  AppState& state = test::state_of(*app);
  const fs::path objects = vault.vault_dir / "objects";
  const fs::path thumbnails = vault.vault_dir / "thumbnails";

  // A recorded media and an earlier leftover, neither of which the failed import may touch.
  const fs::path photo = tmp / "photo.jpg";
  test::write_bytes(photo, test::encode(test::solid(60, 40, {10, 20, 30}).get(), ".jpg"));
  const auto kept = import_media(state, "ffmpeg", "cat", std::nullopt, photo.string());
  ASSERT_TRUE(kept.has_value()) << kept.error();
  // A file that no row names, placed where objects live. The failed import's cleanup must not
  // remove it.
  fs::create_directories(objects / "ee" / "ff");
  test::write_bytes(objects / "ee" / "ff" / "eeff-leftover.enc", "an earlier leftover");
  const auto objects_before = contents_under(objects);
  const auto thumbnails_before = contents_under(thumbnails);
  // The two objects are the kept photo's object and the leftover.
  ASSERT_EQ(objects_before.size(), 2u);
  ASSERT_EQ(thumbnails_before.size(), 1u);

  // 3 MiB left on the disk and an 8 MiB video: the object's write runs out of room midway.
  const std::uint64_t room = 3u << 20;
  // FullDisk lets 3 MiB be written through it and refuses the rest. It is passed as the import's
  // FileOps.
  test::FullDisk disk(room);
  const fs::path video = tmp / "clip.mp4";
  test::write_bytes(video, "\0\0\0\x18" "ftypisom"s + std::string(8u << 20, 'v'));
  // The ffmpeg path does not exist, so nothing but the object's write uses the disk.
  EXPECT_EQ(import_media(state, tmp / "no-ffmpeg", "cat", std::nullopt, video.string(), disk),
            std::unexpected("erreur disque"s));
  // A positive refusal count proves that the write really ran out of room.
  EXPECT_GT(disk.refusals(), 0) << "the disk did fill up";
  EXPECT_EQ(contents_under(objects), objects_before);
  EXPECT_EQ(contents_under(thumbnails), thumbnails_before);
  // Back to 3 MiB free: the partial object was deleted, and its bytes returned to FullDisk's
  // count.
  EXPECT_EQ(disk.free_bytes(), room) << "every byte the import wrote was given back";

  // The vault goes on: a rating, a lock whose save needs room on that same disk, an unlock.
  const auto rated = test::invoke(*app, "media_set_rating", test::args({{"mediaId", *kept}, {"rating", 4}}));
  EXPECT_EQ(rated.value(), "null") << rated.error();
  // The lock saves through the same FullDisk, which works only because the failed import gave its
  // room back.
  const auto locked = vault_lock(*app, state, disk);
  EXPECT_TRUE(locked.has_value()) << locked.error();
  const auto unlocked = test::invoke(*app, "vault_unlock", vault.unlock_args());
  EXPECT_EQ(unlocked.value(), "null") << unlocked.error();
  // After a new unlock, the saved snapshot holds only the kept photo, with the rating 4 set after
  // the failure.
  const auto media = vault.snapshot().media;
  ASSERT_EQ(media.size(), 1u);
  EXPECT_EQ(media[0].id, *kept);
  EXPECT_EQ(media[0].rating, 4);
  ASSERT_EQ(test::invoke(*app, "vault_lock").value(), "null");
}

// A tmpfs of `bytes` mounted on `dir` in a mount namespace of the calling thread's own, so that
// nothing of it reaches the rest of the machine; unmounted when the object goes. Needs the right
// to mount (root, or CAP_SYS_ADMIN): error() says why when there is none.
class PrivateTmpfs {
 public:
  PrivateTmpfs(const fs::path& dir, std::uint64_t bytes) : dir_(dir) {
    // The new mount namespace keeps the tmpfs from being seen by other processes. Failing here,
    // usually for lack of privilege, leaves error_ set and mounted() false.
    if (::unshare(CLONE_NEWNS) != 0) {
      error_ = std::string("unshare: ") + std::strerror(errno);
      return;
    }
    // Mounts made from here on stay in this namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      error_ = std::string("mount --make-rprivate: ") + std::strerror(errno);
      return;
    }
    // Creates the mount point. The tmpfs will hide whatever the folder held before.
    fs::create_directories(dir);
    // The size is in bytes, for example 8u << 20 gives size=8388608. mode=0700 limits the mount's
    // root to its owner.
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    if (::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      error_ = std::string("mount tmpfs: ") + std::strerror(errno);
      return;
    }
    // Set only after all three steps succeed, so the destructor unmounts only a tmpfs that this
    // object mounted.
    mounted_ = true;
  }
  PrivateTmpfs(const PrivateTmpfs&) = delete;
  PrivateTmpfs& operator=(const PrivateTmpfs&) = delete;
  ~PrivateTmpfs() {
    // MNT_DETACH unmounts even if a file on the tmpfs is still open.
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }

  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }
  // Counts the blocks available to an unprivileged user, times the fragment size. It gives 0 when
  // statvfs fails.
  std::uint64_t free_bytes() const {
    struct statvfs info {};
    if (::statvfs(dir_.c_str(), &info) != 0) return 0;
    return std::uint64_t{info.f_bavail} * info.f_frsize;
  }

 private:
  fs::path dir_;
  bool mounted_ = false;
  std::string error_;
};

TEST(ImportOnAFullDisk, OnASmallTmpfsTheVaultGoesOnAfterTheFailedImport) {
  // The vault on an 8 MiB file system and a 16 MiB video: the real full disk, every later save
  // written through the system's own calls.
  test::TempDir tmp;
  const PrivateTmpfs disk(tmp / "disk", 8u << 20);
  // Skips the test, rather than failing it, where mounting is not allowed.
  if (!disk.mounted()) GTEST_SKIP() << "no file system can be mounted here (" << disk.error() << ")";
  // The vault is placed on the 8 MiB tmpfs, so the 16 MiB video cannot fit.
  const test::TestVault vault(tmp, "disk/vault");
  auto app = test::make_app();
  ASSERT_EQ(test::invoke(*app, "vault_unlock", vault.unlock_args()).value(), "null");
  AppState& state = test::state_of(*app);

  const fs::path photo = tmp / "photo.jpg";
  test::write_bytes(photo, test::encode(test::solid(60, 40, {10, 20, 30}).get(), ".jpg"));
  const auto kept = import_media(state, "ffmpeg", "cat", std::nullopt, photo.string());
  ASSERT_TRUE(kept.has_value()) << kept.error();
  const auto objects_before = contents_under(vault.vault_dir / "objects");
  const auto thumbnails_before = contents_under(vault.vault_dir / "thumbnails");
  const std::uint64_t free_before = disk.free_bytes();

  const fs::path video = tmp / "clip.mp4";
  test::write_bytes(video, "\0\0\0\x18" "ftypisom"s + std::string(16u << 20, 'v'));
  EXPECT_EQ(import_media(state, tmp / "no-ffmpeg", "cat", std::nullopt, video.string()),
            std::unexpected("erreur disque"s));
  EXPECT_EQ(contents_under(vault.vault_dir / "objects"), objects_before);
  EXPECT_EQ(contents_under(vault.vault_dir / "thumbnails"), thumbnails_before);
  // The free space comes back to its value before the import, so the partial object's blocks were
  // released.
  EXPECT_EQ(disk.free_bytes(), free_before);

  const auto rated = test::invoke(*app, "media_set_rating", test::args({{"mediaId", *kept}, {"rating", 4}}));
  EXPECT_EQ(rated.value(), "null") << rated.error();
  // The lock's save goes through ordinary system calls onto the same tmpfs.
  const auto locked = test::invoke(*app, "vault_lock");
  EXPECT_EQ(locked.value(), "null") << locked.error();
  const auto unlocked = test::invoke(*app, "vault_unlock", vault.unlock_args());
  EXPECT_EQ(unlocked.value(), "null") << unlocked.error();
  const auto media = vault.snapshot().media;
  ASSERT_EQ(media.size(), 1u);
  EXPECT_EQ(media[0].rating, 4);
  EXPECT_EQ(test::invoke(*app, "vault_lock").value(), "null");
}

TEST_F(ImportMedia, AFailureBeforeTheObjectExistsRemovesNothing) {
  const fs::path photo = write_photo("kept.jpg", 40, 30);
  ASSERT_TRUE(import(photo).has_value());
  // Leftovers in both folders, which none of the failing imports below may remove.
  for (const char* folder : {"objects", "thumbnails"}) {
    fs::create_directories(vault.folder() / folder / "ee" / "ff");
    test::write_bytes(vault.folder() / folder / "ee" / "ff" / "eeff-leftover.enc", "an earlier leftover");
  }
  const auto before = contents_under(vault.folder() / "objects");
  const auto thumbnails_before = contents_under(vault.folder() / "thumbnails");
  ASSERT_EQ(before.size(), 2u);
  ASSERT_EQ(thumbnails_before.size(), 2u);

  const fs::path text = sources / "notes.jpg";
  test::write_bytes(text, "not a picture");
  // Every open through these ops fails with EMFILE.
  test::FailingOps no_descriptors(test::FailingOps::Step::Open, EMFILE);
  FileOps& system = system_file_ops();
  const struct {
    const char* label;
    fs::path path;
    FileOps& ops;
    const char* error;
  } cases[] = {
      {"not recognised", text, system, "type de fichier non pris en charge"},
      {"a duplicate", photo, system, "ce fichier est déjà présent dans le coffre"},
      {"the object cannot be created", write_photo("new.jpg", 30, 20), no_descriptors, "erreur disque"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(import_media(vault.state, "ffmpeg", "cat", std::nullopt, c.path.string(), c.ops).error(), c.error);
    EXPECT_EQ(contents_under(vault.folder() / "objects"), before);
    EXPECT_EQ(contents_under(vault.folder() / "thumbnails"), thumbnails_before);
  }
  // Exactly one open was refused, so the import stopped at the first open that failed.
  EXPECT_EQ(no_descriptors.failures(), 1);
  EXPECT_EQ(vault.current().media.size(), 1u);
}

TEST_F(ImportMedia, ARefusedRowRemovesTheFilesWrittenForIt) {
  const fs::path first = write_photo("first.jpg", 40, 30);
  ASSERT_TRUE(import(first).has_value());
  const auto objects = contents_under(vault.folder() / "objects");
  const auto thumbnails = contents_under(vault.folder() / "thumbnails");
  // The temporary trigger aborts every insert into media with its message.
  vault.exec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON media BEGIN SELECT RAISE(ABORT, 'no room for it'); END");

  // The database's message is passed through as the import's error.
  EXPECT_EQ(import(write_photo("second.jpg", 50, 30)).error(), "no room for it");
  EXPECT_EQ(contents_under(vault.folder() / "objects"), objects) << "the new object is gone, the first one kept";
  EXPECT_EQ(contents_under(vault.folder() / "thumbnails"), thumbnails);
  EXPECT_EQ(vault.current().media.size(), 1u);
}

TEST_F(ImportMedia, AThumbnailCutShortIsRemovedAndTheMediaImportedWithoutIt) {
  ThumbnailWritesFail ops;
  // The thumbnail's first write is cut in half, and the next one fails with ENOSPC.
  const auto id = import_media(vault.state, "ffmpeg", "cat", std::nullopt,
                               write_photo("photo.jpg", 80, 60).string(), ops);
  ASSERT_TRUE(id.has_value()) << id.error();
  EXPECT_EQ(row(*id)->thumbnail_path, std::nullopt);
  // The half-written thumbnail is deleted, not left beside the object.
  EXPECT_EQ(files_under(vault.folder() / "thumbnails"), 0u);
  EXPECT_EQ(files_under(vault.folder() / "objects"), 1u);
  EXPECT_EQ(vault.saved().media, vault.current().media);
}

TEST_F(ImportMedia, AFailureOnceTheRowIsInKeepsTheMediaFiles) {
  // The save cannot put the new snapshot in place: the row stays in memory and names both files,
  // which the next save makes lasting.
  test::FailingOps ops(test::FailingOps::Step::Rename, EIO);
  const auto id = import_media(vault.state, "ffmpeg", "cat", std::nullopt,
                               write_photo("photo.jpg", 80, 60).string(), ops);
  // The error is the system's text for EIO.
  EXPECT_EQ(id, std::unexpected("Input/output error"s));
  const auto media = vault.current().media;
  ASSERT_EQ(media.size(), 1u);
  ASSERT_TRUE(media[0].thumbnail_path.has_value());
  // Both files stay on disk because the row in memory names them.
  EXPECT_TRUE(fs::is_regular_file(vault.folder() / "objects" / media[0].object_path));
  EXPECT_TRUE(fs::is_regular_file(vault.folder() / "thumbnails" / *media[0].thumbnail_path));
  EXPECT_EQ(files_under(vault.folder() / "objects"), 1u);
  EXPECT_EQ(files_under(vault.folder() / "thumbnails"), 1u);
}

// Locks the vault from inside the k-th chunk write of an import, as a lock from the page or a USB
// watcher falls while the encryption runs; counts the chunk writes.
class LocksDuringTheWrite : public FileOps {
 public:
  LocksDuringTheWrite(AppState& state, int at) : state_(state), at_(at) {}
  // Chunk writes arrive through pwrite on several sealer threads, so the counter and the flag are
  // atomic.
  ssize_t pwrite(int fd, const void* data, std::size_t size, off_t offset) override {
    // fetch_add gives each write a distinct count. Only the at_-th write, counting from 1, calls
    // lock_vault, and it does so once.
    if (writes_.fetch_add(1) + 1 == at_) locked_ = lock_vault(state_, "lock").has_value();
    // The write still goes through after the lock; the import is expected to stop by itself.
    return FileOps::pwrite(fd, data, size, offset);
  }
  int writes() const { return writes_.load(); }
  bool locked() const { return locked_.load(); }

 private:
  AppState& state_;
  const int at_;
  std::atomic<int> writes_{0};
  std::atomic<bool> locked_{false};
};

TEST_F(ImportMedia, ALockDuringTheEncryptionStopsItAndRemovesItsFiles) {
  // A video of 48 MiB; the lock runs on a sealer thread while the import holds no mutex (were it
  // holding db, the lock would wait for the import, and the import for its sealer).
  const test::Watchdog watchdog(std::chrono::seconds(60), "an import beside a lock");
  constexpr std::size_t kChunks = 48;
  std::string bytes = test::pattern_bytes(kChunks << 20, 7);
  // The first 12 bytes become an MP4 header, so the source is recognised as a video.
  bytes.replace(0, 12, "\0\0\0\x18" "ftypisom"s);
  test::write_bytes(sources / "large.mp4", bytes);
  // The lock runs during the second chunk write.
  LocksDuringTheWrite ops(vault.state, 2);
  EXPECT_EQ(import_media(vault.state, "ffmpeg", "cat", std::nullopt, (sources / "large.mp4").string(), ops),
            std::unexpected("coffre verrouillé"s));
  EXPECT_TRUE(ops.locked());
  // Fewer than 16 of the 48 chunk writes took place, so the sealing stopped soon after the lock.
  EXPECT_LT(ops.writes(), 16) << "the encryption went on after the lock";
  EXPECT_EQ(files_under(vault.folder() / "objects"), 0u);
  EXPECT_EQ(files_under(vault.folder() / "thumbnails"), 0u);
  const VaultSnapshot saved = vault.saved();
  EXPECT_TRUE(saved.media.empty());
  // The saved snapshot holds no media, and its last audit event is the lock.
  EXPECT_EQ(saved.audit_log.back().event, "lock");
}

TEST_F(ImportMedia, AnswersLockedBeforeOpeningTheSource) {
  vault.lock();
  // The source does not exist. Getting "coffre verrouillé" rather than "erreur disque" shows that
  // the lock is checked first.
  EXPECT_EQ(import(sources / "missing.jpg").error(), "coffre verrouillé");
}

TEST_F(ImportMedia, AnswersLockedWhenTheDatabaseIsGone) {
  const fs::path photo = write_photo("a.jpg", 40, 30);
  // Empties the database handle inside its mutex, leaving the state without a database while the
  // key is still present.
  vault.state.db.lock()->reset();
  EXPECT_EQ(import(photo).error(), "coffre verrouillé");
  // No file is written in the vault folder.
  EXPECT_EQ(files_under(vault.folder()), 0u);
}

}  // namespace
}  // namespace ferrolanth
