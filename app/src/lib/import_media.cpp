#include "lib/import_media.hpp"

#include <system_error>
#include <thread>
#include <vector>

#include "common/clock.hpp"
#include "common/durable_file.hpp"
#include "common/posix_file.hpp"
#include "crypto/crypto.hpp"
#include "db/media_row_sql.hpp"
#include "db/snapshot.hpp"
#include "import/image_thumbnail.hpp"
#include "import/sniff_media.hpp"
#include "import/video_thumbnail.hpp"
#include "lib/app_state.hpp"
#include "lib/created_files.hpp"
#include "lib/uuid.hpp"
#include "storage/chunked_file.hpp"
#include "storage/file_hash.hpp"
#include "storage/paths.hpp"
#include "storage/storage_error.hpp"

namespace ferrolanth {
namespace {

// The thumbnail's JPEG bytes of the source: a video frame from the ffmpeg child, or the photo
// decoded here. Made on a thread of its own, so that it runs while the source is hashed and
// written; made by take() on the calling thread when no thread can be started. The source is only
// read. Dropping the maker without take() throws its work away: a frame grab still running is
// stopped (its child killed), a photo being decoded is waited for.
class ThumbnailMaker {
 public:
  ThumbnailMaker(MediaKind kind, std::filesystem::path source, std::filesystem::path ffmpeg)
      : kind_(kind), source_(std::move(source)), ffmpeg_(std::move(ffmpeg)) {
    try {
      thread_ = std::thread([this] { jpeg_ = make(); });
    } catch (const std::system_error&) {
      // take() makes it instead.
    }
  }
  ThumbnailMaker(const ThumbnailMaker&) = delete;
  ThumbnailMaker& operator=(const ThumbnailMaker&) = delete;
  ~ThumbnailMaker() {
    stop_.stop();
    if (thread_.joinable()) thread_.join();
  }

  // The JPEG bytes, or none when no thumbnail can be made; called once.
  std::optional<std::string> take() {
    if (!thread_.joinable()) return make();
    thread_.join();
    return std::move(jpeg_);
  }

 private:
  std::optional<std::string> make() const {
    return kind_ == MediaKind::Video ? make_video_thumbnail(source_, ffmpeg_, kVideoFrameTimeout, &stop_)
                                     : photo_file_thumbnail(source_);
  }

  const MediaKind kind_;
  const std::filesystem::path source_;
  const std::filesystem::path ffmpeg_;
  FrameGrabStop stop_;
  std::optional<std::string> jpeg_;
  std::thread thread_;
};

// Seals and stores the thumbnail `jpeg` as a file of `created`, flushed, and adds the folders that
// gained it to `folders`; its relative path under "thumbnails", or none for any failure (a media
// without thumbnail is still imported, and a thumbnail file that could not be written whole is
// removed at once).
std::optional<std::string> store_thumbnail(const std::optional<std::string>& jpeg, KeyView master_key,
                                           const std::filesystem::path& vault_dir, CreatedFiles& created,
                                           FileOps& ops, std::vector<std::filesystem::path>& folders) {
  if (!jpeg) return std::nullopt;
  const Key32 key = derive_subkey(master_key, kLabelThumbnails);
  std::string rel = object_rel_path(new_uuid_v4());
  auto made = make_private_folders(ops, (vault_dir / "thumbnails" / rel).parent_path());
  if (!made) return std::nullopt;
  auto path = safe_join(vault_dir / "thumbnails", rel);
  if (!path) return std::nullopt;
  auto sealed = seal_blob(key, *jpeg);
  if (!sealed) return std::nullopt;
  auto file = created.create(*path);
  if (!file) return std::nullopt;
  if (!write_all(file->get(), *sealed, ops) || !finish_file(*file)) {
    created.remove(*path);
    return std::nullopt;
  }
  const auto gaining = folders_gaining(*path, *made);
  folders.insert(folders.end(), gaining.begin(), gaining.end());
  return rel;
}

}  // namespace

std::optional<std::string> media_name_of(std::string_view source_path) {
  std::string name = std::filesystem::path(source_path).filename().string();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name;
  name.resize(dot);
  return name;
}

CommandResult<std::string> import_media(AppState& state, const std::filesystem::path& ffmpeg,
                                        const std::string& category_id, const std::optional<std::string>& album_id,
                                        const std::string& source_path, FileOps& ops) {
  // 1-3: the name, then copies of the key and the folder.
  const std::optional<std::string> name = media_name_of(source_path);
  std::optional<KeyBytes> master_key;
  {
    auto key = state.master_key.lock();
    if (!*key) return std::unexpected(kVaultLocked);
    master_key = **key;
  }
  std::filesystem::path vault_dir;
  {
    auto dir = state.vault_dir.lock();
    if (!*dir) return std::unexpected(kVaultLocked);
    vault_dir = **dir;
  }
  // The long passes over the source stop at the next MiB once a lock (from the page or a USB
  // watcher) has taken the key away: the import then answers "coffre verrouillé" at once, and
  // drops its copies of the key, rather than working on for a vault that is closed.
  bool locked_meanwhile = false;
  const KeepGoing while_unlocked = [&] {
    auto key = state.master_key.lock();
    locked_meanwhile = !*key || !same_key(**key, *master_key);
    return !locked_meanwhile;
  };

  // 4-5: what the file is, and its hash for the duplicate check.
  const std::filesystem::path source(source_path);
  const auto sniffed = sniff_media(source);
  if (!sniffed) return std::unexpected(std::string(import_error_text(sniffed.error())));
  // The thumbnail's picture is made while the source is hashed and written, and stored only once
  // the object is (10): a video's frame from here on, since the child only reads the source and
  // is stopped if the import ends sooner; a photo's after the duplicate check, since its decoding
  // cannot be stopped and a refused duplicate is answered at once.
  std::optional<ThumbnailMaker> thumbnail;
  if (sniffed->kind == MediaKind::Video) thumbnail.emplace(sniffed->kind, source, ffmpeg);
  const auto hash = sha256_file_hex(source, while_unlocked);
  if (!hash) return std::unexpected(locked_meanwhile ? kVaultLocked : "lecture du fichier impossible");
  const std::string_view kind = media_kind_text(sniffed->kind);

  // 6-7: an active media with the same content refuses the file. db is held for the check only:
  // the encryption and the thumbnail run without it, so that the media listener's lookups and a
  // lock never wait for them.
  {
    auto db = state.db.lock();
    if (!*db) return std::unexpected(kVaultLocked);
    auto count = (*db)->query("SELECT COUNT(*) FROM media WHERE original_hash = ?1 AND deleted_at IS NULL", {*hash});
    if (!count) return std::unexpected(count.error());
    auto row = count->next();
    if (!row) return std::unexpected(row.error());
    auto n = count->i64(0);
    if (!n) return std::unexpected(n.error());
    if (*n > 0) return std::unexpected("ce fichier est déjà présent dans le coffre");
  }

  // 8-9: the encrypted object, named after the media id.
  const std::string id = new_uuid_v4();
  const Key32 media_key = derive_subkey(*master_key, kLabelMedia);
  const std::string object_path = object_rel_path(id);
  // The two levels of folders are made here, to be flushed with the object once it is written.
  auto object_folders = make_private_folders(ops, (vault_dir / "objects" / object_path).parent_path());
  if (!object_folders) return std::unexpected(std::string(display_text(StorageError::Io)));
  auto object_file = safe_join(vault_dir / "objects", object_path);
  if (!object_file) return std::unexpected(std::string(display_text(object_file.error())));
  if (!thumbnail) thumbnail.emplace(sniffed->kind, source, ffmpeg);
  // The object and the thumbnail are files of this import until its row is in: whatever ends the
  // import before that (a failed write, a lock, a refused row, a return added later) removes them,
  // and nothing else in the folder.
  CreatedFiles created(ops);
  auto written = [&]() -> std::expected<PlainSize, StorageError> {
    auto object = created.create(*object_file);
    if (!object) return std::unexpected(StorageError::Io);
    auto sealed = encrypt_into(media_key, source, object->get(), SealThreads::Several, ops, while_unlocked);
    if (!sealed) return sealed;
    // Flushed while the thumbnail is still being made.
    if (!finish_file(*object)) return std::unexpected(StorageError::Io);
    return sealed;
  }();
  if (!written) return std::unexpected(locked_meanwhile ? kVaultLocked : std::string(display_text(written.error())));

  // 10: the thumbnail, when one can be made.
  std::vector<std::filesystem::path> folders = folders_gaining(*object_file, *object_folders);
  const std::optional<std::string> thumbnail_path =
      store_thumbnail(thumbnail->take(), *master_key, vault_dir, created, ops, folders);
  // The folders that gained the two files, flushed together before the snapshot names the files.
  if (!flush_folders(ops, folders)) return std::unexpected(std::string(display_text(StorageError::Io)));

  // 11-15: the row, the audit row and the save, with db held. The database found here is the one
  // of the duplicate check: only a lock removes it, and only an unlock, which runs on this same
  // thread after this command, brings another.
  auto db_guard = state.db.lock();
  if (!*db_guard) return std::unexpected(kVaultLocked);
  Database& db = **db_guard;
  MediaRowView row;  // unrated, not a favourite, not in the trash
  row.id = id;
  row.category_id = category_id;
  row.album_id = album_id;
  row.kind = kind;
  row.name = name;
  row.mime = sniffed->mime;
  row.object_path = object_path;
  row.thumbnail_path = thumbnail_path;
  row.original_hash = written->sha256_hex;
  row.size_bytes = static_cast<std::int64_t>(written->plaintext_len);
  row.imported_at = unix_now();
  auto inserted = db.execute(kMediaInsertSql, media_params(row));
  if (!inserted) return std::unexpected(inserted.error());
  // Recorded: the row names both files, and the next save writes it even if this one fails.
  created.keep();

  if (auto audited = append_audit(db, unix_now(), "media_import", kind); !audited)
    return std::unexpected(audited.error());
  if (auto saved = save_snapshot(db, vault_dir, *master_key, ops); !saved) return std::unexpected(saved.error());
  return id;
}

}  // namespace ferrolanth
