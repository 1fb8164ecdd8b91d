// db/database.hpp
// The catalogue database: one private in-memory SQLite connection per unlock, with the six
// tables and the media indexes of the catalogue, and the one way the program runs a statement on
// it.
//
// Statements run in one way: `execute` for a changing statement (INSERT, UPDATE, DELETE), `query`
// for a SELECT read row by row; each compiles its statement for the run and finalizes it after,
// on every path. `prepare` keeps one compiled changing statement for many runs (loading a snapshot
// inserts every row of a table through one). A query may instead keep its compiled statement on
// the connection for the next run of the same SQL text (StatementReuse::Keep): the listings that
// the page repeats run without compiling. A kept statement is compiled afresh once the schema has
// changed since it was compiled, so that a reuse answers what compiling anew would, compile errors
// included.
//
// What callers keep of the database's content from one statement to the next lives beside the
// connection (db/kept.hpp); the connection tells it, through its StatementWatch, of every
// statement it compiles and steps.
//
// The SQL text must hold exactly one statement; parameters bind in order to ?1, ?2, ... (a text as
// TEXT, an integer as INTEGER, a boolean as INTEGER 1 or 0, a none as NULL). Column reads convert
// nothing.
//
// Errors are texts: SQLite's own message (sqlite3_errmsg, with extended result codes on), with
// " in " the SQL " at offset " n when SQLite locates a compile error; otherwise the texts below.
// Nothing is retried and no transaction is opened: statements that ran before a failing one stay.
//
// Thread-safety: a connection has no mutex of its own (SQLITE_OPEN_NOMUTEX); one thread at a
// time uses it, under its owner's serialisation (AppState's `db` mutex). The thread that holds it
// may hand it to another thread for a while (a large listing is read on a thread of its own) and
// then uses neither the connection nor what is kept beside it until that thread is done.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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
  Param(const std::optional<std::string_view>& text) {  // NOLINT: none as NULL
    if (text) value_ = *text;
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
enum class StatementReuse { None, Keep };

// Hears of every statement that the connection compiles and steps, for what is kept beside it
// (db/kept.hpp, which also tells what these calls may do). A connection has at most one, given when
// it opens; it goes before the connection closes. Called on the thread that uses the connection.
class StatementWatch {
 public:
  virtual ~StatementWatch() = default;
  // Once, right after the connection opened, and once before it closes (for hooks of SQLite's).
  virtual void attach(sqlite3* db) = 0;
  virtual void detach(sqlite3* db) = 0;
  // Just before SQLite compiles one statement, then with the compiled statement (null when
  // compiling failed or gave none): what `compiled` answers comes back at each step of it; null
  // when there is nothing to hear.
  virtual void compiling() = 0;
  virtual std::shared_ptr<const void> compiled(sqlite3_stmt* stmt) = 0;
  // Before each step of a statement for which `compiled` answered `note` (never null).
  virtual void stepping(const void* note) = 0;
  // Before SQL text of several statements runs at once (execute_batch), which may change anything.
  virtual void running_batch() = 0;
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
// Ends a query's use of its statement: finalizes it, or resets a kept one and hands it back.
struct ReleaseStatement {
  CachedStatement* kept = nullptr;
  void operator()(sqlite3_stmt* stmt) const;
};
}  // namespace detail

using StatementHandle = std::unique_ptr<sqlite3_stmt, detail::FinalizeStatement>;

// A compiled statement and what its watch noted of it (null when nothing).
struct Compiled {
  StatementHandle stmt;
  std::shared_ptr<const void> note;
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
  Statement(sqlite3* db, StatementWatch* watch, Compiled compiled)
      : db_(db), watch_(watch), stmt_(std::move(compiled.stmt)), note_(std::move(compiled.note)) {}

  sqlite3* db_;
  StatementWatch* watch_;
  StatementHandle stmt_;
  std::shared_ptr<const void> note_;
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
  // `note`: what the watch noted of the statement, null when nothing.
  Query(sqlite3* db, Handle stmt, StatementWatch* watch, std::shared_ptr<const void> note);
  // The column's value once its storage type is `wanted_type` (or NULL when allowed); the read
  // error otherwise.
  std::expected<sqlite3_value*, std::string> value(int column, int wanted_type, bool null_allowed) const;
  // The text of a TEXT value, refused when it is not valid UTF-8.
  static std::expected<std::string_view, std::string> checked_text(sqlite3_value* value, int column);

  sqlite3* db_;
  Handle stmt_;
  StatementWatch* watch_;
  std::shared_ptr<const void> note_;
  int columns_;
};

// An open connection; closing it (sqlite3_close, when the Database goes or another is moved into
// it) discards the database, after its kept statements and its watch. Move-only.
class Database {
 public:
  Database(Database&&) noexcept;
  Database& operator=(Database&&) noexcept;

  // A new private in-memory database (":memory:", flags READWRITE | CREATE | URI | NOMUTEX),
  // extended result codes on, busy timeout 5000 ms, no tables; `watch` (may be null) hears of its
  // statements from the first one on. SQLite's message on failure.
  [[nodiscard]] static std::expected<Database, std::string> open_in_memory(
      std::unique_ptr<StatementWatch> watch = nullptr);

  // Runs a changing statement once; gives the number of rows changed. A statement that returns
  // a row is refused ("Execute returned results - did you mean to call query?").
  [[nodiscard]] std::expected<std::int64_t, std::string> execute(std::string_view sql,
                                                                 std::span<const Param> params);
  [[nodiscard]] std::expected<std::int64_t, std::string> execute(std::string_view sql,
                                                                 std::initializer_list<Param> params = {}) {
    return execute(sql, std::span<const Param>(params.begin(), params.size()));
  }

  // Compiles and binds a query; read its rows with Query::next. With StatementReuse::Keep a
  // statement that only reads stays compiled on the connection when the Query goes (reset, its
  // parameters cleared) and the next query of the same text binds it again; while one Query uses
  // it, another of the same text compiles its own. Answers and errors are the same either way.
  [[nodiscard]] std::expected<Query, std::string> query(std::string_view sql, std::span<const Param> params,
                                                        StatementReuse reuse = StatementReuse::None);
  [[nodiscard]] std::expected<Query, std::string> query(std::string_view sql,
                                                        std::initializer_list<Param> params = {},
                                                        StatementReuse reuse = StatementReuse::None) {
    return query(sql, std::span<const Param>(params.begin(), params.size()), reuse);
  }

  // Compiles a changing statement to run several times.
  [[nodiscard]] std::expected<Statement, std::string> prepare(std::string_view sql);

  // Runs SQL text of several statements one after the other; the first failure stops it.
  [[nodiscard]] std::expected<void, std::string> execute_batch(const std::string& sql);

  // The watch given at opening, or null.
  [[nodiscard]] StatementWatch* watch() const { return watch_.get(); }

  ~Database();

 private:
  explicit Database(sqlite3* db);
  // Compiles exactly one statement, the watch hearing of it.
  std::expected<Compiled, std::string> compile(std::string_view sql);
  // Whether the schema changed since the kept statements were compiled (then they go); true also
  // when that cannot be told.
  bool schema_changed();
  // Finalizes the kept statements and ends the watch, so that the connection may close.
  void release_all();

  std::unique_ptr<sqlite3, detail::CloseDatabase> db_;
  // Declared after db_, and also released first by hand before another connection is moved in:
  // sqlite3_close refuses to close a connection whose statements are not all finalized.
  std::unique_ptr<detail::StatementCache> cache_;
  std::unique_ptr<StatementWatch> watch_;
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
