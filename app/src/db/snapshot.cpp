#include "db/snapshot.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <array>
#include <mutex>
#include <optional>
#include <span>
#include <tuple>

#include "common/try.hpp"
#include "crypto/crypto.hpp"
#include "json/writer.hpp"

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

// Writes a table's rows as the JSON array of a snapshot member, straight from the query.
template <class Row>
std::expected<void, std::string> write_table(Database& db, const Table& table, json::ObjectWriter& snapshot) {
  std::string& out = snapshot.member(table.key);
  out.push_back('[');
  bool first = true;
  TRY(each_row<Row>(db, table, [&](const Row& row) {
    if (!first) out.push_back(',');
    first = false;
    append_json(out, row);
  }));
  out.push_back(']');
  return {};
}

// The snapshot's JSON text, written as the tables are read (no copy of the rows is kept).
std::expected<std::string, std::string> snapshot_json(Database& db) {
  std::string out;
  // The database's own size bounds the text closely enough to avoid regrowing a large buffer;
  // reserved pages that stay unused cost nothing.
  Query pages = TRY(db.query("PRAGMA page_count"));
  if (TRY(pages.next())) {
    Query page_size = TRY(db.query("PRAGMA page_size"));
    if (TRY(page_size.next()))
      reserve_buffer(out, static_cast<std::size_t>(TRY(pages.i64(0))) * static_cast<std::size_t>(TRY(page_size.i64(0))));
  }
  json::ObjectWriter w(out);
  TRY(write_table<CategoryRow>(db, kCategories, w));
  TRY(write_table<AlbumRow>(db, kAlbums, w));
  TRY(write_table<TagRow>(db, kTags, w));
  TRY(write_table<MediaRow>(db, kMedia, w));
  TRY(write_table<MediaTagRow>(db, kMediaTags, w));
  TRY(write_table<AuditLogRow>(db, kAuditLog, w));
  w.close();
  return out;
}

// How each row is inserted: one statement naming every column, the stored values bound in the
// order of its column list.
template <class Row>
struct Insert;

template <>
struct Insert<CategoryRow> {
  static constexpr std::size_t kTable = 0;
  static constexpr auto kList = &VaultSnapshot::categories;
  static constexpr const char* kSql =
      "INSERT INTO categories (id, parent_id, name, confidentiality, created_at) VALUES (?1,?2,?3,?4,?5)";
  static auto run(Statement& st, const CategoryRow& r) {
    return st.execute({r.id, r.parent_id, r.name, r.confidentiality, r.created_at});
  }
};

template <>
struct Insert<AlbumRow> {
  static constexpr std::size_t kTable = 1;
  static constexpr auto kList = &VaultSnapshot::albums;
  static constexpr const char* kSql = "INSERT INTO albums (id, category_id, name, created_at) VALUES (?1,?2,?3,?4)";
  static auto run(Statement& st, const AlbumRow& r) { return st.execute({r.id, r.category_id, r.name, r.created_at}); }
};

template <>
struct Insert<TagRow> {
  static constexpr std::size_t kTable = 2;
  static constexpr auto kList = &VaultSnapshot::tags;
  static constexpr const char* kSql = "INSERT INTO tags (id, name) VALUES (?1,?2)";
  static auto run(Statement& st, const TagRow& r) { return st.execute({r.id, r.name}); }
};

template <>
struct Insert<MediaRow> {
  static constexpr std::size_t kTable = 3;
  static constexpr auto kList = &VaultSnapshot::media;
  static constexpr const char* kSql =
      "INSERT INTO media (id, category_id, album_id, kind, name, rating, mime, object_path, thumbnail_path, "
      "original_hash, size_bytes, favorite, imported_at, deleted_at) "
      "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14)";
  static auto run(Statement& st, const MediaRow& r) {
    return st.execute({r.id, r.category_id, r.album_id, r.kind, r.name, r.rating, r.mime, r.object_path,
                       r.thumbnail_path, r.original_hash, r.size_bytes, r.favorite, r.imported_at, r.deleted_at});
  }
};

template <>
struct Insert<MediaTagRow> {
  static constexpr std::size_t kTable = 4;
  static constexpr auto kList = &VaultSnapshot::media_tags;
  static constexpr const char* kSql = "INSERT INTO media_tags (media_id, tag_id) VALUES (?1,?2)";
  static auto run(Statement& st, const MediaTagRow& r) { return st.execute({r.media_id, r.tag_id}); }
};

template <>
struct Insert<AuditLogRow> {
  static constexpr std::size_t kTable = 5;
  static constexpr auto kList = &VaultSnapshot::audit_log;
  static constexpr const char* kSql = "INSERT INTO audit_log (id, ts, event, detail) VALUES (?1,?2,?3,?4)";
  static auto run(Statement& st, const AuditLogRow& r) { return st.execute({r.id, r.ts, r.event, r.detail}); }
};

constexpr std::size_t kTableCount = 6;

// Reads a snapshot document and inserts its rows table by table (categories, albums, tags, media,
// media_tags, audit_log), each list in its own order, with the outcome of reading the whole
// document first and inserting afterwards: a refusal of the reader outranks a failed insert, and
// nothing is inserted after the first failure. A list that comes in table order (as saves write
// it) is inserted element by element while it is read, through one reused record, so that a large
// catalogue is never held whole; a list that comes early is kept and inserted once those before
// it are in.
class SnapshotLoader {
 public:
  explicit SnapshotLoader(Database& db) : db_(db) {}

  // Inserts the kept lists; the first insert failure.
  std::expected<void, std::string> finish() {
    if (failure_) return std::unexpected(*failure_);
    TRY(insert_kept<CategoryRow>());
    TRY(insert_kept<AlbumRow>());
    TRY(insert_kept<TagRow>());
    TRY(insert_kept<MediaRow>());
    TRY(insert_kept<MediaTagRow>());
    TRY(insert_kept<AuditLogRow>());
    return {};
  }

  // The reader's hooks for the list of Row.
  template <class Row>
  static void begin(void* self) {
    static_cast<SnapshotLoader*>(self)->begin_list(Insert<Row>::kTable);
  }
  template <class Row>
  static void* next(void* self) {
    auto& loader = *static_cast<SnapshotLoader*>(self);
    if (!loader.streaming_[Insert<Row>::kTable]) return &(loader.kept_.*Insert<Row>::kList).emplace_back();
    static const Row kDefault{};
    Row& row = std::get<Row>(loader.rows_);
    row = kDefault;  // keeps the texts' storage
    return &row;
  }
  template <class Row>
  static void done(void* self) {
    auto& loader = *static_cast<SnapshotLoader*>(self);
    if (loader.streaming_[Insert<Row>::kTable]) loader.insert(std::get<Row>(loader.rows_));
  }

 private:
  void begin_list(std::size_t table) {
    // Streamed only when every list before it has been read, and streamed, already.
    bool in_order = !keeping_;
    for (std::size_t t = 0; t < table; ++t) in_order = in_order && begun_[t];
    begun_[table] = true;
    streaming_[table] = in_order;
    keeping_ = keeping_ || !in_order;
  }

  template <class Row>
  std::expected<void, std::string> insert_one(const Row& row) {
    std::optional<Statement>& statement = statements_[Insert<Row>::kTable];
    if (!statement) statement.emplace(TRY(db_.prepare(Insert<Row>::kSql)));
    TRY(Insert<Row>::run(*statement, row));
    return {};
  }

  template <class Row>
  void insert(const Row& row) {
    if (failure_) return;
    if (auto r = insert_one(row); !r) failure_ = std::move(r).error();
  }

  template <class Row>
  std::expected<void, std::string> insert_kept() {
    if (streaming_[Insert<Row>::kTable]) return {};
    for (const Row& row : kept_.*Insert<Row>::kList) TRY(insert_one(row));
    return {};
  }

  Database& db_;
  std::tuple<CategoryRow, AlbumRow, TagRow, MediaRow, MediaTagRow, AuditLogRow> rows_;
  VaultSnapshot kept_;
  std::array<std::optional<Statement>, kTableCount> statements_;
  std::array<bool, kTableCount> begun_{};
  std::array<bool, kTableCount> streaming_{};
  bool keeping_ = false;
  std::optional<std::string> failure_;
};

template <class Row, std::size_t N>
constexpr json::Field<SnapshotLoader> loaded_list(std::string_view key, const json::Record<Row, N>& element) {
  return json::list_with<SnapshotLoader>(key, element, &SnapshotLoader::begin<Row>, &SnapshotLoader::next<Row>,
                                         &SnapshotLoader::done<Row>);
}

// The same document as kVaultSnapshotJson, read into a SnapshotLoader.
constexpr auto kSnapshotLoaderJson = json::record<SnapshotLoader>(
    "VaultSnapshot", loaded_list("categories", kCategoryRowJson), loaded_list("albums", kAlbumRowJson),
    loaded_list("tags", kTagRowJson), loaded_list("media", kMediaRowJson),
    loaded_list("media_tags", kMediaTagRowJson), loaded_list("audit_log", kAuditLogRowJson));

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
    const std::string plaintext = TRY(snapshot_json(db));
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
  // Decrypted into storage backed by huge pages where the kernel allows: faulting in tens of MB of
  // fresh 4 KiB pages costs more than the decryption itself.
  std::string plaintext;
  bool opened = false;
  if (sealed.size() >= kSealOverhead) {
    const std::size_t size = sealed.size() - kSealOverhead;
    reserve_buffer(plaintext, size);
    plaintext.resize_and_overwrite(size, [&](char* data, std::size_t n) {
      opened = open_blob_into(key.view(), sealed, std::span(data, n));
      return opened ? n : 0;
    });
  }
  if (!opened) return std::unexpected(std::string(kSnapshotOpenFailed));
  // One transaction only spares SQLite a commit per row: a failing INSERT undoes itself alone, and
  // the rows before it are committed as they would have been one by one.
  TRY(db.execute("BEGIN"));
  SnapshotLoader loader(db);
  auto read = json::read_into(plaintext, kSnapshotLoaderJson.spec(), &loader);
  auto inserted = read ? loader.finish() : std::expected<void, std::string>();
  auto committed = db.execute("COMMIT");
  if (!read) return std::unexpected(std::move(read).error().message);
  if (!inserted) return inserted;
  if (!committed) return std::unexpected(std::move(committed).error());
  return {};
}

std::expected<bool, std::string> snapshot_exists(const std::filesystem::path& vault_dir) {
  struct stat info {};
  if (::stat((vault_dir / kSnapshotFileName).c_str(), &info) == 0) return true;
  if (errno == ENOENT) return false;
  return std::unexpected(os_error_message(errno));
}

}  // namespace ferrolanth
