#include "db/snapshot.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>
#include <span>

#include "common/try.hpp"
#include "common/wipe.hpp"
#include "crypto/crypto.hpp"
#include "db/snapshot_loader.hpp"
#include "json/writer.hpp"

namespace ferrolanth {
namespace {

// Orders the file replacements of every save in the process (an unlock's save may meet the save
// of a lock run by the USB watcher of an earlier unlock of the same folder).
std::mutex& snapshot_write_mutex() {
  static std::mutex mutex;
  return mutex;
}

void assign(std::string& into, std::string_view value) { into.assign(value); }

void assign(std::optional<std::string>& into, std::optional<std::string_view> value) {
  if (!value) {
    into.reset();
  } else if (into) {
    into->assign(*value);
  } else {
    into.emplace(*value);
  }
}

// Each row reader fills a record column by column, in the order of the SELECT. Filling the same
// record again reuses its texts' storage.
std::expected<void, std::string> fill(const Query& q, CategoryRow& r) {
  assign(r.id, TRY(q.text_view(0)));
  assign(r.parent_id, TRY(q.optional_text_view(1)));
  assign(r.name, TRY(q.text_view(2)));
  assign(r.confidentiality, TRY(q.text_view(3)));
  r.created_at = TRY(q.i64(4));
  return {};
}

std::expected<void, std::string> fill(const Query& q, AlbumRow& r) {
  assign(r.id, TRY(q.text_view(0)));
  assign(r.category_id, TRY(q.text_view(1)));
  assign(r.name, TRY(q.text_view(2)));
  r.created_at = TRY(q.i64(3));
  return {};
}

std::expected<void, std::string> fill(const Query& q, TagRow& r) {
  assign(r.id, TRY(q.text_view(0)));
  assign(r.name, TRY(q.text_view(1)));
  return {};
}

std::expected<void, std::string> fill(const Query& q, MediaRow& r) {
  assign(r.id, TRY(q.text_view(0)));
  assign(r.category_id, TRY(q.text_view(1)));
  assign(r.album_id, TRY(q.optional_text_view(2)));
  assign(r.kind, TRY(q.text_view(3)));
  assign(r.name, TRY(q.optional_text_view(4)));
  r.rating = TRY(q.i64(5));
  assign(r.mime, TRY(q.text_view(6)));
  assign(r.object_path, TRY(q.text_view(7)));
  assign(r.thumbnail_path, TRY(q.optional_text_view(8)));
  assign(r.original_hash, TRY(q.text_view(9)));
  r.size_bytes = TRY(q.i64(10));
  r.favorite = TRY(q.boolean(11));
  r.imported_at = TRY(q.i64(12));
  r.deleted_at = TRY(q.optional_i64(13));
  return {};
}

std::expected<void, std::string> fill(const Query& q, MediaTagRow& r) {
  assign(r.media_id, TRY(q.text_view(0)));
  assign(r.tag_id, TRY(q.text_view(1)));
  return {};
}

std::expected<void, std::string> fill(const Query& q, AuditLogRow& r) {
  r.id = TRY(q.i64(0));
  r.ts = TRY(q.i64(1));
  assign(r.event, TRY(q.text_view(2)));
  assign(r.detail, TRY(q.optional_text_view(3)));
  return {};
}

// The six tables in snapshot order, with the query that reads each.
struct Table {
  const char* key;
  const char* query;
};
constexpr Table kCategories{"categories", "SELECT id, parent_id, name, confidentiality, created_at FROM categories"};
constexpr Table kAlbums{"albums", "SELECT id, category_id, name, created_at FROM albums"};
constexpr Table kTags{"tags", "SELECT id, name FROM tags"};
constexpr Table kMedia{"media",
                       "SELECT id, category_id, album_id, kind, name, rating, mime, object_path, thumbnail_path, "
                       "original_hash, size_bytes, favorite, imported_at, deleted_at FROM media"};
constexpr Table kMediaTags{"media_tags", "SELECT media_id, tag_id FROM media_tags"};
constexpr Table kAuditLog{"audit_log", "SELECT id, ts, event, detail FROM audit_log"};

// Reads every row of a table, handing each to `take` in SQLite's order.
template <class Row, class Take>
std::expected<void, std::string> each_row(Database& db, const Table& table, Take take) {
  Query query = TRY(db.query(table.query));
  Row row;
  while (TRY(query.next())) {
    TRY(fill(query, row));
    take(row);
  }
  return {};
}

// Upper bounds of the texts of a row: its JSON is at most six bytes per text byte (\u00XX) plus
// a fixed part for the keys, numbers and punctuation.
constexpr std::size_t kRowJsonOverhead = 1024;
std::size_t size_of(const std::optional<std::string>& s) { return s ? s->size() : 0; }
std::size_t text_size(const CategoryRow& r) {
  return r.id.size() + size_of(r.parent_id) + r.name.size() + r.confidentiality.size();
}
std::size_t text_size(const AlbumRow& r) { return r.id.size() + r.category_id.size() + r.name.size(); }
std::size_t text_size(const TagRow& r) { return r.id.size() + r.name.size(); }
std::size_t text_size(const MediaRow& r) {
  return r.id.size() + r.category_id.size() + size_of(r.album_id) + r.kind.size() + size_of(r.name) + r.mime.size() +
         r.object_path.size() + size_of(r.thumbnail_path) + r.original_hash.size();
}
std::size_t text_size(const MediaTagRow& r) { return r.media_id.size() + r.tag_id.size(); }
std::size_t text_size(const AuditLogRow& r) { return r.event.size() + size_of(r.detail); }

// Makes room for `extra` more bytes in the snapshot text without leaving a copy of it behind: when
// the buffer must grow, the text moves to a buffer at least twice as large and the old one is wiped
// before it is released (a plain append would free it as it is).
void make_room(std::string& out, std::size_t extra) {
  if (out.capacity() - out.size() >= extra) return;
  std::string bigger;
  reserve_buffer(bigger, std::max(2 * out.capacity(), out.size() + extra));
  bigger.append(out);
  wipe_bytes(out.data(), out.size());
  out.swap(bigger);
}

// Room for a member's key and brackets.
constexpr std::size_t kMemberRoom = 64;

// Writes a table's rows as the JSON array of a snapshot member, straight from the query.
template <class Row>
std::expected<void, std::string> write_table(Database& db, const Table& table, json::ObjectWriter& snapshot,
                                             std::string& out) {
  make_room(out, kMemberRoom);
  snapshot.member(table.key).push_back('[');
  bool first = true;
  TRY(each_row<Row>(db, table, [&](const Row& row) {
    make_room(out, kRowJsonOverhead + 6 * text_size(row));
    if (!first) out.push_back(',');
    first = false;
    append_json(out, row);
  }));
  make_room(out, kMemberRoom);
  out.push_back(']');
  return {};
}

// Writes the snapshot's JSON text into `out` as the tables are read (no copy of the rows is kept).
// The text is the whole catalogue in clear: `out` only ever holds it in one buffer, which the
// caller wipes, also after a failure.
std::expected<void, std::string> snapshot_json(Database& db, std::string& out) {
  // The database's own size bounds the text closely enough to avoid regrowing a large buffer;
  // reserved pages that stay unused cost nothing.
  Query pages = TRY(db.query("PRAGMA page_count"));
  if (TRY(pages.next())) {
    Query page_size = TRY(db.query("PRAGMA page_size"));
    if (TRY(page_size.next()))
      reserve_buffer(out, static_cast<std::size_t>(TRY(pages.i64(0))) * static_cast<std::size_t>(TRY(page_size.i64(0))));
  }
  make_room(out, kMemberRoom);
  json::ObjectWriter w(out);
  TRY(write_table<CategoryRow>(db, kCategories, w, out));
  TRY(write_table<AlbumRow>(db, kAlbums, w, out));
  TRY(write_table<TagRow>(db, kTags, w, out));
  TRY(write_table<MediaRow>(db, kMedia, w, out));
  TRY(write_table<MediaTagRow>(db, kMediaTags, w, out));
  TRY(write_table<AuditLogRow>(db, kAuditLog, w, out));
  make_room(out, kMemberRoom);
  w.close();
  return {};
}

}  // namespace

std::expected<VaultSnapshot, std::string> read_snapshot(Database& db) {
  VaultSnapshot s;
  TRY(each_row<CategoryRow>(db, kCategories, [&](const CategoryRow& r) { s.categories.push_back(r); }));
  TRY(each_row<AlbumRow>(db, kAlbums, [&](const AlbumRow& r) { s.albums.push_back(r); }));
  TRY(each_row<TagRow>(db, kTags, [&](const TagRow& r) { s.tags.push_back(r); }));
  TRY(each_row<MediaRow>(db, kMedia, [&](const MediaRow& r) { s.media.push_back(r); }));
  TRY(each_row<MediaTagRow>(db, kMediaTags, [&](const MediaTagRow& r) { s.media_tags.push_back(r); }));
  TRY(each_row<AuditLogRow>(db, kAuditLog, [&](const AuditLogRow& r) { s.audit_log.push_back(r); }));
  return s;
}

std::expected<void, std::string> save_snapshot(Database& db, const std::filesystem::path& vault_dir,
                                               KeyView master_key, FileOps& ops) {
  std::string sealed;
  {
    std::string plaintext;
    const WipeOnExit wipe_plaintext(plaintext);
    TRY(snapshot_json(db, plaintext));
    const Key32 key = derive_subkey(master_key, kLabelDb);
    auto blob = seal_blob(key, plaintext);
    if (!blob) return std::unexpected(std::string(kSnapshotSealFailed));
    sealed = std::move(*blob);
  }
  std::lock_guard write_lock(snapshot_write_mutex());
  return replace_file(vault_dir / kSnapshotFileName, vault_dir / kSnapshotTempFileName, sealed, ops);
}

std::expected<void, std::string> load_snapshot(Database& db, const std::filesystem::path& vault_dir,
                                               KeyView master_key) {
  const Key32 key = derive_subkey(master_key, kLabelDb);
  const std::string sealed = TRY(read_whole_file(vault_dir / kSnapshotFileName));
  // Decrypted into storage backed by huge pages where the kernel allows: faulting in tens of MB of
  // fresh 4 KiB pages costs more than the decryption itself. Wiped once the rows are in.
  std::string plaintext;
  const WipeOnExit wipe_plaintext(plaintext);
  bool opened = false;
  if (sealed.size() >= kSealOverhead) {
    const std::size_t size = sealed.size() - kSealOverhead;
    reserve_buffer(plaintext, size);
    // The callback's size argument may be the grown capacity: the plaintext is `size` bytes.
    plaintext.resize_and_overwrite(size, [&](char* data, std::size_t) {
      opened = open_blob_into(key, sealed, std::span(data, size));
      return opened ? size : 0;
    });
  }
  if (!opened) return std::unexpected(std::string(kSnapshotOpenFailed));
  return insert_snapshot(db, plaintext);
}

std::expected<bool, std::string> snapshot_exists(const std::filesystem::path& vault_dir) {
  struct stat info {};
  if (::stat((vault_dir / kSnapshotFileName).c_str(), &info) == 0) return true;
  if (errno == ENOENT) return false;
  return std::unexpected(os_error_message(errno));
}

}  // namespace ferrolanth
