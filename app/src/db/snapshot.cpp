#include "db/snapshot.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <mutex>

#include "common/try.hpp"
#include "crypto/crypto.hpp"

namespace ferrolanth {
namespace {

// Orders the file replacements of every save in the process (an unlock's save may meet the save
// of a lock run by the USB watcher of an earlier unlock of the same folder).
std::mutex& snapshot_write_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Wipes a data key when the scope ends.
class ScopedKey {
 public:
  explicit ScopedKey(KeyView master_key) : key_(derive_subkey(master_key, kLabelDb)) {}
  ScopedKey(const ScopedKey&) = delete;
  ScopedKey& operator=(const ScopedKey&) = delete;
  ~ScopedKey() { wipe_bytes(key_.data(), key_.size()); }
  KeyView view() const { return KeyView(key_); }

 private:
  Key32 key_;
};

template <class Row, class ReadRow>
std::expected<void, std::string> read_table(Database& db, const char* sql, std::vector<Row>& rows, ReadRow read_row) {
  Query query = TRY(db.query(sql));
  while (TRY(query.next())) {
    Row row = TRY(read_row(query));
    rows.push_back(std::move(row));
  }
  return {};
}

// Each row reader fills its record column by column, in the order of the SELECT.
std::expected<CategoryRow, std::string> category_of(const Query& q) {
  CategoryRow r;
  r.id = TRY(q.text(0));
  r.parent_id = TRY(q.optional_text(1));
  r.name = TRY(q.text(2));
  r.confidentiality = TRY(q.text(3));
  r.created_at = TRY(q.i64(4));
  return r;
}

std::expected<AlbumRow, std::string> album_of(const Query& q) {
  AlbumRow r;
  r.id = TRY(q.text(0));
  r.category_id = TRY(q.text(1));
  r.name = TRY(q.text(2));
  r.created_at = TRY(q.i64(3));
  return r;
}

std::expected<TagRow, std::string> tag_of(const Query& q) {
  TagRow r;
  r.id = TRY(q.text(0));
  r.name = TRY(q.text(1));
  return r;
}

std::expected<MediaRow, std::string> media_of(const Query& q) {
  MediaRow r;
  r.id = TRY(q.text(0));
  r.category_id = TRY(q.text(1));
  r.album_id = TRY(q.optional_text(2));
  r.kind = TRY(q.text(3));
  r.name = TRY(q.optional_text(4));
  r.rating = TRY(q.i64(5));
  r.mime = TRY(q.text(6));
  r.object_path = TRY(q.text(7));
  r.thumbnail_path = TRY(q.optional_text(8));
  r.original_hash = TRY(q.text(9));
  r.size_bytes = TRY(q.i64(10));
  r.favorite = TRY(q.boolean(11));
  r.imported_at = TRY(q.i64(12));
  r.deleted_at = TRY(q.optional_i64(13));
  return r;
}

std::expected<MediaTagRow, std::string> media_tag_of(const Query& q) {
  MediaTagRow r;
  r.media_id = TRY(q.text(0));
  r.tag_id = TRY(q.text(1));
  return r;
}

std::expected<AuditLogRow, std::string> audit_of(const Query& q) {
  AuditLogRow r;
  r.id = TRY(q.i64(0));
  r.ts = TRY(q.i64(1));
  r.event = TRY(q.text(2));
  r.detail = TRY(q.optional_text(3));
  return r;
}

std::expected<void, std::string> insert_rows(Database& db, const VaultSnapshot& s) {
  for (const CategoryRow& r : s.categories) {
    TRY(db.execute("INSERT INTO categories (id, parent_id, name, confidentiality, created_at) VALUES (?1,?2,?3,?4,?5)",
                   {r.id, r.parent_id, r.name, r.confidentiality, r.created_at}));
  }
  for (const AlbumRow& r : s.albums) {
    TRY(db.execute("INSERT INTO albums (id, category_id, name, created_at) VALUES (?1,?2,?3,?4)",
                   {r.id, r.category_id, r.name, r.created_at}));
  }
  for (const TagRow& r : s.tags) TRY(db.execute("INSERT INTO tags (id, name) VALUES (?1,?2)", {r.id, r.name}));
  for (const MediaRow& r : s.media) {
    TRY(db.execute(
        "INSERT INTO media (id, category_id, album_id, kind, name, rating, mime, object_path, thumbnail_path, "
        "original_hash, size_bytes, favorite, imported_at, deleted_at) "
        "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14)",
        {r.id, r.category_id, r.album_id, r.kind, r.name, r.rating, r.mime, r.object_path, r.thumbnail_path,
         r.original_hash, r.size_bytes, r.favorite, r.imported_at, r.deleted_at}));
  }
  for (const MediaTagRow& r : s.media_tags) {
    TRY(db.execute("INSERT INTO media_tags (media_id, tag_id) VALUES (?1,?2)", {r.media_id, r.tag_id}));
  }
  for (const AuditLogRow& r : s.audit_log) {
    TRY(db.execute("INSERT INTO audit_log (id, ts, event, detail) VALUES (?1,?2,?3,?4)", {r.id, r.ts, r.event, r.detail}));
  }
  return {};
}

}  // namespace

std::expected<VaultSnapshot, std::string> read_snapshot(Database& db) {
  VaultSnapshot s;
  TRY(read_table(db, "SELECT id, parent_id, name, confidentiality, created_at FROM categories", s.categories,
                 category_of));
  TRY(read_table(db, "SELECT id, category_id, name, created_at FROM albums", s.albums, album_of));
  TRY(read_table(db, "SELECT id, name FROM tags", s.tags, tag_of));
  TRY(read_table(db,
                 "SELECT id, category_id, album_id, kind, name, rating, mime, object_path, thumbnail_path, "
                 "original_hash, size_bytes, favorite, imported_at, deleted_at FROM media",
                 s.media, media_of));
  TRY(read_table(db, "SELECT media_id, tag_id FROM media_tags", s.media_tags, media_tag_of));
  TRY(read_table(db, "SELECT id, ts, event, detail FROM audit_log", s.audit_log, audit_of));
  return s;
}

std::expected<void, std::string> save_snapshot(Database& db, const std::filesystem::path& vault_dir,
                                               KeyView master_key, FileOps& ops) {
  std::string sealed;
  {
    const VaultSnapshot snapshot = TRY(read_snapshot(db));
    const std::string plaintext = to_json(snapshot);
    const ScopedKey key(master_key);
    auto blob = seal_blob(key.view(), plaintext);
    if (!blob) return std::unexpected(std::string(kSnapshotSealFailed));
    sealed = std::move(*blob);
  }
  std::lock_guard write_lock(snapshot_write_mutex());
  return replace_file(vault_dir / kSnapshotFileName, vault_dir / kSnapshotTempFileName, sealed, ops);
}

std::expected<void, std::string> load_snapshot(Database& db, const std::filesystem::path& vault_dir,
                                               KeyView master_key) {
  const ScopedKey key(master_key);
  const std::string sealed = TRY(read_whole_file(vault_dir / kSnapshotFileName));
  auto plaintext = open_blob(key.view(), sealed);
  if (!plaintext) return std::unexpected(std::string(kSnapshotOpenFailed));
  auto snapshot = read_vault_snapshot(*plaintext);
  if (!snapshot) return std::unexpected(std::move(snapshot).error().message);
  return insert_rows(db, *snapshot);
}

std::expected<bool, std::string> snapshot_exists(const std::filesystem::path& vault_dir) {
  struct stat info {};
  if (::stat((vault_dir / kSnapshotFileName).c_str(), &info) == 0) return true;
  if (errno == ENOENT) return false;
  return std::unexpected(os_error_message(errno));
}

}  // namespace ferrolanth
