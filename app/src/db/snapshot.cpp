#include "db/snapshot.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "common/try.hpp"
#include "common/wipe.hpp"
#include "crypto/crypto.hpp"
#include "db/kept.hpp"
#include "db/media_row_sql.hpp"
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

// Each row reader fills a record column by column, in the order of the SELECT. Filling the same
// record again reuses its texts' storage.
std::expected<void, std::string> fill(const Query& q, CategoryRow& r) {
  TRY(read_column(q, 0, r.id));
  TRY(read_column(q, 1, r.parent_id));
  TRY(read_column(q, 2, r.name));
  TRY(read_column(q, 3, r.confidentiality));
  return read_column(q, 4, r.created_at);
}

std::expected<void, std::string> fill(const Query& q, AlbumRow& r) {
  TRY(read_column(q, 0, r.id));
  TRY(read_column(q, 1, r.category_id));
  TRY(read_column(q, 2, r.name));
  return read_column(q, 3, r.created_at);
}

std::expected<void, std::string> fill(const Query& q, TagRow& r) {
  TRY(read_column(q, 0, r.id));
  return read_column(q, 1, r.name);
}

std::expected<void, std::string> fill(const Query& q, MediaRow& r) { return read_media_columns(q, r); }

std::expected<void, std::string> fill(const Query& q, MediaTagRow& r) {
  TRY(read_column(q, 0, r.media_id));
  return read_column(q, 1, r.tag_id);
}

std::expected<void, std::string> fill(const Query& q, AuditLogRow& r) {
  TRY(read_column(q, 0, r.id));
  TRY(read_column(q, 1, r.ts));
  TRY(read_column(q, 2, r.event));
  return read_column(q, 3, r.detail);
}

// The six tables in snapshot order, with the query that reads each: every table in rowid order,
// the order in which SQLite scans a table, so that the texts of its rows can be kept one by one.
struct Table {
  const char* key;           // the member of the snapshot, and the table's name
  std::string_view columns;  // the columns read, in the order of the record's fill
  int column_count;
  const char* rowid_column;  // the INTEGER PRIMARY KEY that is the rowid, or ""

  // Every row in snapshot order; `with_rowid` adds the rowid as the last column.
  std::string all_rows(bool with_rowid = false) const {
    return std::string("SELECT ").append(columns) + (with_rowid ? ", rowid" : "") + " FROM " + key + " ORDER BY rowid";
  }
  std::string one_row() const { return std::string("SELECT ").append(columns) + " FROM " + key + " WHERE rowid = ?1"; }
};
constexpr Table kCategories{"categories", "id, parent_id, name, confidentiality, created_at", 5, ""};
constexpr Table kAlbums{"albums", "id, category_id, name, created_at", 4, ""};
constexpr Table kTags{"tags", "id, name", 2, ""};
constexpr Table kMedia{"media", kMediaColumns, kMediaColumnCount, ""};
constexpr Table kMediaTags{"media_tags", "media_id, tag_id", 2, ""};
constexpr Table kAuditLog{"audit_log", "id, ts, event, detail", 4, "id"};

// Reads every row of a table, handing each to `take` in the query's order.
template <class Row, class Take>
std::expected<void, std::string> each_row(Database& db, const Table& table, Take take) {
  Query query = TRY(db.query(table.all_rows()));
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
std::size_t size_of(const std::string& s) { return s.size(); }
std::size_t size_of(const std::optional<std::string>& s) { return s ? s->size() : 0; }
template <class Value>
std::size_t size_of(const Value&) {
  return 0;  // a number
}
std::size_t text_size(const CategoryRow& r) {
  return r.id.size() + size_of(r.parent_id) + r.name.size() + r.confidentiality.size();
}
std::size_t text_size(const AlbumRow& r) { return r.id.size() + r.category_id.size() + r.name.size(); }
std::size_t text_size(const TagRow& r) { return r.id.size() + r.name.size(); }
std::size_t text_size(const MediaRow& r) {
  std::size_t size = 0;
  for_each_media_column(r, [&](std::string_view, const auto& value) { size += size_of(value); });
  return size;
}
std::size_t text_size(const MediaTagRow& r) { return r.media_id.size() + r.tag_id.size(); }
std::size_t text_size(const AuditLogRow& r) { return r.event.size() + size_of(r.detail); }

// Makes room for `extra` more bytes in a buffer of catalogue text without leaving a copy of it
// behind: when the buffer must grow, the text moves to a buffer at least twice as large and the
// old one is wiped before it is released (a plain append would free it as it is).
void make_room(std::string& out, std::size_t extra) {
  if (out.capacity() - out.size() >= extra) return;
  std::string bigger;
  reserve_buffer(bigger, std::max(2 * out.capacity(), out.size() + extra));
  bigger.append(out);
  wipe_bytes(out.data(), out.size());
  out.swap(bigger);
}

// The snapshot's text of one table, kept beside the connection from one save to the next: each
// row's JSON preceded by a comma, stored back to back in `store` (in rowid order as first read;
// a changed row's new text goes at its end), and `rows` in the table's order. The text of the
// table is the rows' texts in that order, the first without its comma. The store is catalogue
// text in clear: it is wiped before it is released.
struct TableText {
  struct Row {
    std::int64_t rowid;
    std::size_t offset;
    std::size_t size;
  };
  std::string store;
  std::vector<Row> rows;
  std::size_t live = 0;   // bytes of `store` that `rows` refer to
  bool current = false;   // the rows are those of the table as it was at the last save

  TableText() = default;
  TableText(const TableText&) = delete;
  TableText& operator=(const TableText&) = delete;
  ~TableText() { wipe_string(store); }

  void clear() {
    wipe_string(store);
    rows.clear();
    live = 0;
    current = false;
  }

  // Appends a row's text to the store, giving where it lies.
  template <class RowType>
  Row append(std::int64_t rowid, const RowType& row) {
    make_room(store, kRowJsonOverhead + 6 * text_size(row));
    const std::size_t offset = store.size();
    store.push_back(',');
    append_json(store, row);
    return {rowid, offset, store.size() - offset};
  }

  // Hands the text to `write` in as few pieces as the store allows.
  template <class Write>
  void pieces(Write write) const {
    std::size_t begin = 0, end = 0;
    bool first = true;
    for (const Row& row : rows) {
      if (row.offset != end) {
        if (end > begin) write(std::string_view(store).substr(begin, end - begin));
        begin = row.offset;
      }
      end = row.offset + row.size;
      if (first) begin = row.offset + 1;  // the first row without its comma
      first = false;
    }
    if (end > begin) write(std::string_view(store).substr(begin, end - begin));
  }

  // Copies the live texts into a store of their own size, in order, once the store holds more old
  // texts than live ones.
  void compact_if_sparse() {
    if (store.size() <= 2 * live + (std::size_t{1} << 20)) return;
    std::string packed;
    reserve_buffer(packed, live + live / 4);
    for (Row& row : rows) {
      const std::size_t offset = packed.size();
      packed.append(store, row.offset, row.size);
      row.offset = offset;
    }
    wipe_string(store);
    store.swap(packed);
  }
};

// The kept texts of the six tables, on the connection (KeptContent::owned).
struct SnapshotText {
  TableText categories, albums, tags, media, media_tags, audit_log;
};

// Reads the whole table into `text`, in snapshot order. On failure `text` is left cleared.
template <class RowType>
std::expected<void, std::string> read_whole(Database& db, const Table& table, TableText& text) {
  text.clear();
  Query query = TRY(db.query(table.all_rows(true)));
  RowType row;
  while (TRY(query.next())) {
    TRY(fill(query, row));
    const std::int64_t rowid = TRY(query.i64(table.column_count));
    text.rows.push_back(text.append(rowid, row));
    text.live += text.rows.back().size;
  }
  text.current = true;
  return {};
}

// Reads again the rows that changed (ascending rowids): a row still there gets its new text at
// the end of the store, a row gone leaves the list.
template <class RowType>
std::expected<void, std::string> read_changed(Database& db, const Table& table, std::span<const std::int64_t> changed,
                                              TableText& text) {
  std::vector<std::optional<TableText::Row>> fresh;
  fresh.reserve(changed.size());
  const std::string sql = table.one_row();
  RowType row;
  for (const std::int64_t rowid : changed) {
    Query query = TRY(db.query(sql, {rowid}, StatementReuse::Keep));
    if (TRY(query.next())) {
      TRY(fill(query, row));
      fresh.push_back(text.append(rowid, row));
    } else {
      fresh.emplace_back();
    }
  }
  // One merge of the two ascending lists.
  std::vector<TableText::Row> merged;
  merged.reserve(text.rows.size() + changed.size());
  std::size_t c = 0;
  text.live = 0;
  auto take_fresh = [&] {
    if (fresh[c]) {
      merged.push_back(*fresh[c]);
      text.live += fresh[c]->size;
    }
    ++c;
  };
  for (const TableText::Row& kept : text.rows) {
    while (c < changed.size() && changed[c] < kept.rowid) take_fresh();
    if (c < changed.size() && changed[c] == kept.rowid) {
      take_fresh();
    } else {
      merged.push_back(kept);
      text.live += kept.size;
    }
  }
  while (c < changed.size()) take_fresh();
  text.rows = std::move(merged);
  text.compact_if_sparse();
  return {};
}

std::expected<std::int64_t, std::string> row_count(Database& db, const Table& table) {
  Query query = TRY(db.query(std::string("SELECT count(*) FROM ") + table.key, {}, StatementReuse::Keep));
  if (!TRY(query.next())) return 0;
  return TRY(query.i64(0));
}

// Brings the kept text of a table up to date with its rows: only the rows that changed are read
// again, or the whole table when its changes cannot be told (the first save, a change that was
// not heard row by row).
template <class RowType>
std::expected<void, std::string> refresh(Database& db, const Table& table, TableText& text) {
  const auto changed = kept_content(db).take_row_changes(table.key, table.rowid_column);
  if (!text.current || !changed) return read_whole<RowType>(db, table, text);
  if (changed->empty()) return {};
  text.current = false;  // until the reads below are all done
  TRY(read_changed<RowType>(db, table, *changed, text));
  // Rows that a REPLACE deleted would go unheard; the count tells them.
  if (static_cast<std::size_t>(TRY(row_count(db, table))) != text.rows.size())
    return read_whole<RowType>(db, table, text);
  text.current = true;
  return {};
}

// The kept texts of every table brought up to date.
std::expected<SnapshotText*, std::string> current_text(Database& db) {
  SnapshotText& text = kept_content(db).owned<SnapshotText>();
  TRY(refresh<CategoryRow>(db, kCategories, text.categories));
  TRY(refresh<AlbumRow>(db, kAlbums, text.albums));
  TRY(refresh<TagRow>(db, kTags, text.tags));
  TRY(refresh<MediaRow>(db, kMedia, text.media));
  TRY(refresh<MediaTagRow>(db, kMediaTags, text.media_tags));
  TRY(refresh<AuditLogRow>(db, kAuditLog, text.audit_log));
  return &text;
}

// Size of the pieces sealed and written at a time: large enough for few writes, small enough to
// stay in the processor's cache between sealing and writing.
constexpr std::size_t kSealPiece = std::size_t{1} << 20;

// Seals the snapshot's JSON text as it is gathered from the kept texts, writing the sealed blob
// (nonce, ciphertext, tag) piece by piece: the whole text never lies in one buffer.
class SealingWriter {
 public:
  SealingWriter(KeyView key, FileSink& sink) : sealer_(key), sink_(sink) { buffer_.resize(kSealPiece); }
  SealingWriter(const SealingWriter&) = delete;
  SealingWriter& operator=(const SealingWriter&) = delete;

  std::expected<void, std::string> start() { return sink_.write(sealer_.nonce()); }

  // Seals `text` into the buffer, writing it out each time it fills.
  std::expected<void, std::string> add(std::string_view text) {
    while (!text.empty()) {
      const std::size_t n = std::min(text.size(), buffer_.size() - used_);
      if (!sealer_.seal(text.substr(0, n), std::span(buffer_).subspan(used_, n)))
        return std::unexpected(std::string(kSnapshotSealFailed));
      used_ += n;
      text.remove_prefix(n);
      if (used_ == buffer_.size()) TRY(flush());
    }
    return {};
  }

  std::expected<void, std::string> finish() {
    TRY(flush());
    const auto tag = sealer_.finish();
    return sink_.write(std::string_view(reinterpret_cast<const char*>(tag.data()), tag.size()));
  }

 private:
  std::expected<void, std::string> flush() {
    TRY(sink_.write(std::string_view(buffer_).substr(0, std::exchange(used_, 0))));
    return {};
  }

  BlobSealer sealer_;
  FileSink& sink_;
  std::string buffer_;  // holds only sealed bytes once add returns
  std::size_t used_ = 0;
};

// Writes the snapshot's text, sealed, into `sink`.
std::expected<void, std::string> write_sealed(const SnapshotText& text, KeyView key, FileSink& sink) {
  SealingWriter out(key, sink);
  TRY(out.start());
  std::expected<void, std::string> written;
  auto add = [&](std::string_view piece) {
    if (written) written = out.add(piece);
  };
  const std::pair<const Table*, const TableText*> tables[] = {
      {&kCategories, &text.categories}, {&kAlbums, &text.albums},         {&kTags, &text.tags},
      {&kMedia, &text.media},           {&kMediaTags, &text.media_tags}, {&kAuditLog, &text.audit_log}};
  char member[32];
  bool first = true;
  for (const auto& [table, table_text] : tables) {
    const int n = std::snprintf(member, sizeof member, "%s\"%s\":[", first ? "{" : ",", table->key);
    first = false;
    add(std::string_view(member, static_cast<std::size_t>(n)));
    table_text->pieces(add);
    add("]");
  }
  add("}");
  TRY(written);
  return out.finish();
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
  const SnapshotText* text = TRY(current_text(db));
  const Key32 key = derive_subkey(master_key, kLabelDb);
  std::lock_guard write_lock(snapshot_write_mutex());
  return replace_file_with(vault_dir / kSnapshotFileName, vault_dir / kSnapshotTempFileName,
                           [&](FileSink& sink) { return write_sealed(*text, key, sink); }, ops);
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
