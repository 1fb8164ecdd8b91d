// db/database.hpp
// The catalogue database: one private in-memory SQLite connection per unlock, with the six
// tables and the media indexes of the catalogue, and the one way the program runs a statement on
// it.
//
// Statements run in one way: `execute` for a changing statement (INSERT, UPDATE, DELETE), `query`
// for a SELECT read row by row; each compiles its statement for the run and finalizes it after,
// on every path. `prepare` keeps one compiled changing statement for many runs (loading a snapshot
// inserts every row of a table through one). A query may instead keep its compiled statement on
// the connection for the next run of the same SQL text (StatementReuse::keep): the listings that
// the page repeats run without compiling. Callers may likewise keep a value they derived from the
// database's content (keep_value), naming the tables and columns it was derived from. While a
// statement compiles, SQLite's authorizer tells what it may change; each step of it then drops the
// kept values derived from what it may change (a row of their tables inserted or deleted, one of
// their columns or the rowid updated), and a statement that may change anything else (the schema,
// a transaction, a pragma) drops every kept value and statement. So nothing kept outlives a change
// of what it was made from, and a reuse answers exactly what compiling or deriving afresh would.
// Values derived from single rows of a table may be kept by rowid (kept_rows): SQLite's update hook
// drops the value of each row that a statement inserts, updates or deletes, so that a change of one
// row leaves the others' values in place.
//
// The SQL text must hold exactly one statement; parameters bind in order to ?1, ?2, ... (a text as
// TEXT, an integer as INTEGER, a boolean as INTEGER 1 or 0, a none as NULL). Column reads convert
// nothing.
//
// Errors are texts: SQLite's own message (sqlite3_errmsg, with extended result codes on), with
// " in " the SQL " at offset " n when SQLite locates a compile error; otherwise the texts below.
// Nothing is retried and no transaction is opened: statements that ran before a failing one stay.
//
// Thread-safety: a connection has no mutex of its own (SQLITE_OPEN_NOMUTEX); its owner serialises
// every use (AppState's `db` mutex).
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace ferrolanth {

// One statement parameter; it refers to the caller's text, which must outlive the call.
class Param {
 public:
  Param(std::nullopt_t) {}  // NOLINT: NULL
  Param(std::string_view text) : value_(text) {}  // NOLINT
  Param(const std::string& text) : value_(std::string_view(text)) {}  // NOLINT
  Param(const char* text) : value_(std::string_view(text)) {}  // NOLINT
  Param(std::int64_t number) : value_(number) {}  // NOLINT
  Param(int number) : value_(std::int64_t{number}) {}  // NOLINT
  Param(bool flag) : value_(std::int64_t{flag ? 1 : 0}) {}  // NOLINT
  Param(const std::optional<std::string>& text) {  // NOLINT: none as NULL
    if (text) value_ = std::string_view(*text);
  }
  Param(const std::optional<std::int64_t>& number) {  // NOLINT: none as NULL
    if (number) value_ = *number;
  }

  const std::variant<std::monostate, std::string_view, std::int64_t>& value() const { return value_; }

 private:
  std::variant<std::monostate, std::string_view, std::int64_t> value_;
};

// Whether a query's compiled statement is finalized after its run or kept for the next run of the
// same SQL text.
enum class StatementReuse { none, keep };

// What a kept value was derived from: the rows of a table and these of its columns (every column
// when none is named). The rowid counts as read; a table whose rowid is an INTEGER PRIMARY KEY
// column names that column.
struct DerivedFrom {
  std::string_view table;
  std::vector<std::string_view> columns;
};

namespace detail {
struct CloseDatabase {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct FinalizeStatement {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
class StatementCache;
struct CachedStatement;
struct Writes;
// Drops what `writes` may make stale: called before every step of a statement that may write.
void changing(StatementCache& cache, const Writes& writes);
std::shared_ptr<const void> kept_value(const StatementCache& cache, std::type_index type);
void keep_value(StatementCache& cache, std::type_index type, std::shared_ptr<const void> value,
                std::span<const DerivedFrom> sources);
// Values kept by rowid for the rows of one table; the connection calls these as rows change.
class RowValues {
 public:
  virtual ~RowValues() = default;
  virtual void forget(std::int64_t rowid) = 0;
  virtual void forget_all() = 0;
};
// The RowValues of type `type` for `table`, made by `make` on first use.
RowValues& kept_rows(StatementCache& cache, std::type_index type, std::string_view table,
                     std::unique_ptr<RowValues> (*make)());
// Ends a query's use of its statement: finalizes it, or resets a kept one and hands it back.
struct ReleaseStatement {
  CachedStatement* kept = nullptr;
  void operator()(sqlite3_stmt* stmt) const;
};
}  // namespace detail

using StatementHandle = std::unique_ptr<sqlite3_stmt, detail::FinalizeStatement>;

// Values of type T derived from single rows of one table, each kept under its row's rowid until
// the row changes. A value found belongs to the row as it is now: inserting, updating (its rowid
// too) or deleting a row drops the value under the rowid that SQLite reports for the change, and a
// statement that may change anything else, or a transaction rolled back, drops them all. Rows
// that disappear without a report (a table emptied at once, a row replaced on conflict) leave a
// value under a rowid that no row has until an insert reports it. Owned by the connection; used
// under its owner's serialisation like the connection itself.
template <class T>
class KeptRows final : public detail::RowValues {
 public:
  // The value kept for the row `rowid`, or null; valid until the next keep or change of the database.
  const T* find(std::int64_t rowid) const {
    if (placed(rowid)) {
      const std::optional<T>& slot = by_rowid_[static_cast<std::size_t>(rowid - 1)];
      return slot ? &*slot : nullptr;
    }
    auto it = others_.find(rowid);
    return it == others_.end() ? nullptr : &it->second;
  }

  // Keeps `value`, derived from the row `rowid` as it is now, in place of the one kept for it.
  const T& keep(std::int64_t rowid, T value) {
    if (!placed(rowid) && rowid >= 1 && rowid <= placeable()) place_up_to(rowid);
    if (placed(rowid)) {
      std::optional<T>& slot = by_rowid_[static_cast<std::size_t>(rowid - 1)];
      if (!slot) ++size_;
      return slot.emplace(std::move(value));
    }
    auto [it, added] = others_.insert_or_assign(rowid, std::move(value));
    if (added) ++size_;
    return it->second;
  }

  std::size_t size() const { return size_; }

  void forget(std::int64_t rowid) override {
    if (placed(rowid)) {
      std::optional<T>& slot = by_rowid_[static_cast<std::size_t>(rowid - 1)];
      if (slot) --size_;
      slot.reset();
    } else {
      size_ -= others_.erase(rowid);
    }
  }
  void forget_all() override {
    by_rowid_.clear();
    others_.clear();
    size_ = 0;
  }

 private:
  // Rowids from 1 up, as a table whose rows are never deleted hands them out, find their values
  // by place, in a table that grows with the values kept (to at most four places a value, past a
  // first stretch); any other rowid in a map.
  static constexpr std::int64_t kFirstPlaces = 65536;

  bool placed(std::int64_t rowid) const {
    return rowid >= 1 && static_cast<std::uint64_t>(rowid) <= by_rowid_.size();
  }
  std::int64_t placeable() const { return 4 * static_cast<std::int64_t>(size_ + 1) + kFirstPlaces; }

  // Grows the table to hold `rowid` and moves into it the values of the map that it then holds.
  void place_up_to(std::int64_t rowid) {
    const std::int64_t places = std::min(std::max<std::int64_t>(rowid, 2 * static_cast<std::int64_t>(by_rowid_.size())),
                                         placeable());
    by_rowid_.resize(static_cast<std::size_t>(places));
    for (auto it = others_.begin(); it != others_.end();) {
      if (!placed(it->first)) {
        ++it;
        continue;
      }
      by_rowid_[static_cast<std::size_t>(it->first - 1)].emplace(std::move(it->second));
      it = others_.erase(it);
    }
  }

  std::vector<std::optional<T>> by_rowid_;  // place rowid - 1
  std::unordered_map<std::int64_t, T> others_;
  std::size_t size_ = 0;
};

// A compiled statement and what it may change (null for a statement that only reads).
struct Compiled {
  StatementHandle stmt;
  std::shared_ptr<const detail::Writes> writes;
};

// A compiled changing statement, run once per call with fresh parameters. Finalized when it goes;
// it must not outlive its Database.
class Statement {
 public:
  Statement(Statement&&) noexcept = default;
  Statement& operator=(Statement&&) noexcept = default;

  // Binds `params` (as many as the statement has), steps once and resets: the rows changed, or
  // the error texts of Database::execute.
  [[nodiscard]] std::expected<std::int64_t, std::string> execute(std::span<const Param> params);
  [[nodiscard]] std::expected<std::int64_t, std::string> execute(std::initializer_list<Param> params) {
    return execute(std::span<const Param>(params.begin(), params.size()));
  }

 private:
  friend class Database;
  Statement(sqlite3* db, detail::StatementCache* cache, Compiled compiled)
      : db_(db), cache_(cache), stmt_(std::move(compiled.stmt)), writes_(std::move(compiled.writes)) {}

  sqlite3* db_;
  detail::StatementCache* cache_;
  StatementHandle stmt_;
  std::shared_ptr<const detail::Writes> writes_;
};

// A query being read. The current row's columns are read by position (0 for the first column of
// the SELECT). A read fails on another storage type, a NULL where none is allowed, a position past
// the last column or invalid UTF-8: "Invalid column type Integer at index: 0, name: id",
// "Invalid column index: 5". The statement is finalized when the Query goes; it must not outlive
// its Database.
class Query {
 public:
  Query(Query&&) noexcept = default;
  Query& operator=(Query&&) noexcept = default;

  // Steps to the next row: true when there is one, false at the end (the statement is then
  // reset); SQLite's message when a step fails.
  [[nodiscard]] std::expected<bool, std::string> next();

  [[nodiscard]] std::expected<std::string, std::string> text(int column) const;
  [[nodiscard]] std::expected<std::optional<std::string>, std::string> optional_text(int column) const;
  // The same without a copy: the view is valid until the next step or the end of the Query.
  [[nodiscard]] std::expected<std::string_view, std::string> text_view(int column) const;
  [[nodiscard]] std::expected<std::optional<std::string_view>, std::string> optional_text_view(int column) const;
  [[nodiscard]] std::expected<std::int64_t, std::string> i64(int column) const;
  [[nodiscard]] std::expected<std::optional<std::int64_t>, std::string> optional_i64(int column) const;
  // An INTEGER; true when it is not 0.
  [[nodiscard]] std::expected<bool, std::string> boolean(int column) const;

 private:
  friend class Database;
  using Handle = std::unique_ptr<sqlite3_stmt, detail::ReleaseStatement>;
  // `writes`: what the statement may change, null when it only reads.
  Query(sqlite3* db, Handle stmt, detail::StatementCache* cache, std::shared_ptr<const detail::Writes> writes);
  // The column's value once its storage type is `wanted_type` (or NULL when allowed); the read
  // error otherwise.
  std::expected<sqlite3_value*, std::string> value(int column, int wanted_type, bool null_allowed) const;
  // The text of a TEXT value, refused when it is not valid UTF-8.
  static std::expected<std::string_view, std::string> checked_text(sqlite3_value* value, int column);

  sqlite3* db_;
  Handle stmt_;
  detail::StatementCache* cache_;
  std::shared_ptr<const detail::Writes> writes_;
  int columns_;
};

// An open connection; closing it (sqlite3_close, when the Database goes) discards the database.
// Move-only.
class Database {
 public:
  Database(Database&&) noexcept;
  Database& operator=(Database&&) noexcept;

  // A new private in-memory database (":memory:", flags READWRITE | CREATE | URI | NOMUTEX),
  // extended result codes on, busy timeout 5000 ms, no tables. SQLite's message on failure.
  [[nodiscard]] static std::expected<Database, std::string> open_in_memory();

  // Runs a changing statement once; gives the number of rows changed. A statement that returns
  // a row is refused ("Execute returned results - did you mean to call query?").
  [[nodiscard]] std::expected<std::int64_t, std::string> execute(std::string_view sql,
                                                                 std::span<const Param> params);
  [[nodiscard]] std::expected<std::int64_t, std::string> execute(std::string_view sql,
                                                                 std::initializer_list<Param> params = {}) {
    return execute(sql, std::span<const Param>(params.begin(), params.size()));
  }

  // Compiles and binds a query; read its rows with Query::next. With StatementReuse::keep a
  // read-only statement stays compiled on the connection when the Query goes (reset, its
  // parameters cleared) and the next query of the same text binds it again; while one Query uses
  // it, another of the same text compiles its own. Answers and errors are the same either way.
  [[nodiscard]] std::expected<Query, std::string> query(std::string_view sql, std::span<const Param> params,
                                                        StatementReuse reuse = StatementReuse::none);
  [[nodiscard]] std::expected<Query, std::string> query(std::string_view sql,
                                                        std::initializer_list<Param> params = {},
                                                        StatementReuse reuse = StatementReuse::none) {
    return query(sql, std::span<const Param>(params.begin(), params.size()), reuse);
  }

  // Compiles a changing statement to run several times.
  [[nodiscard]] std::expected<Statement, std::string> prepare(std::string_view sql);

  // Runs SQL text of several statements one after the other; the first failure stops it.
  [[nodiscard]] std::expected<void, std::string> execute_batch(const std::string& sql);

  // The value of type T kept on the connection, or null. A kept value was derived from the
  // content as it still is: the first step of a statement that may change what it was derived
  // from drops it.
  template <class T>
  [[nodiscard]] std::shared_ptr<const T> kept_value() const {
    return std::static_pointer_cast<const T>(detail::kept_value(*cache_, typeid(T)));
  }
  // Keeps `value`, derived from `sources` as they are now, in place of any kept value of type T.
  template <class T>
  void keep_value(std::shared_ptr<const T> value, std::initializer_list<DerivedFrom> sources) {
    detail::keep_value(*cache_, typeid(T), std::move(value),
                       std::span<const DerivedFrom>(sources.begin(), sources.size()));
  }

  // The values of type T kept by rowid for the rows of `table` (empty at first). The reference
  // stays valid as long as the connection.
  template <class T>
  [[nodiscard]] KeptRows<T>& kept_rows(std::string_view table) {
    return static_cast<KeptRows<T>&>(detail::kept_rows(*cache_, typeid(T), table, [] {
      return std::unique_ptr<detail::RowValues>(std::make_unique<KeptRows<T>>());
    }));
  }

  ~Database();

 private:
  explicit Database(sqlite3* db);
  // Compiles exactly one statement and notes what it may change.
  std::expected<Compiled, std::string> compile(std::string_view sql);

  std::unique_ptr<sqlite3, detail::CloseDatabase> db_;
  // Declared after db_: kept statements are finalized before the connection closes.
  std::unique_ptr<detail::StatementCache> cache_;
};

// The media table's secondary indexes, the last statements of the catalogue schema. A bulk load
// may drop them and create them again once the media rows are in: SQLite builds an index by
// sorting much faster than it keeps one up to date row by row.
//
// After the two of the catalogue's design come four for the media listings. Each leads with
// `deleted_at`, so that "deleted_at IS NULL" and the listing's own condition select one range of
// it, in which the media lie in import order: a listing walks its rows without sorting them,
// "recent" reads only the 60 it answers, and a listing's media are counted from the index alone.
// Only the unique index on the active hashes can refuse a row.
inline constexpr const char* kMediaIndexSchema =
    "CREATE INDEX idx_media_category ON media(category_id);"
    "CREATE UNIQUE INDEX idx_media_hash_active ON media(original_hash) WHERE deleted_at IS NULL;"
    "CREATE INDEX idx_media_listing_recent ON media(deleted_at, imported_at);"
    "CREATE INDEX idx_media_listing_category ON media(deleted_at, category_id, imported_at);"
    "CREATE INDEX idx_media_listing_kind ON media(deleted_at, kind, imported_at);"
    "CREATE INDEX idx_media_listing_favorite ON media(deleted_at, favorite, imported_at);";
inline constexpr const char* kDropMediaIndexes =
    "DROP INDEX idx_media_category;DROP INDEX idx_media_hash_active;DROP INDEX idx_media_listing_recent;"
    "DROP INDEX idx_media_listing_category;DROP INDEX idx_media_listing_kind;DROP INDEX idx_media_listing_favorite;";

// A new catalogue database with the schema in place (six tables, the media indexes), or SQLite's
// message; on failure nothing stays open.
[[nodiscard]] std::expected<Database, std::string> open_catalogue_db();

// Adds one audit row (the id chosen by SQLite: greater than any id the table has held since the
// database was opened). `ts` comes from unix_now; a none detail is stored as NULL.
[[nodiscard]] std::expected<void, std::string> append_audit(Database& db, std::int64_t ts, std::string_view event,
                                                            std::optional<std::string_view> detail);

}  // namespace ferrolanth
