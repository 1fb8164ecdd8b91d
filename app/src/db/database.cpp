#include "db/database.hpp"

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/try.hpp"
#include "common/utf8.hpp"
#include "db/kept.hpp"

namespace ferrolanth {
namespace {

constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
static_assert(kOpenFlags == 0x8046);
constexpr int kBusyTimeoutMs = 5000;

constexpr const char* kTableSchema =
    "CREATE TABLE categories (id TEXT PRIMARY KEY, parent_id TEXT, name TEXT NOT NULL, "
    "confidentiality TEXT NOT NULL, created_at INTEGER NOT NULL);"
    "CREATE TABLE albums (id TEXT PRIMARY KEY, category_id TEXT NOT NULL, name TEXT NOT NULL, "
    "created_at INTEGER NOT NULL);"
    "CREATE TABLE tags (id TEXT PRIMARY KEY, name TEXT NOT NULL UNIQUE);"
    "CREATE TABLE media (id TEXT PRIMARY KEY, category_id TEXT NOT NULL, album_id TEXT, kind TEXT NOT NULL, "
    "name TEXT, rating INTEGER NOT NULL DEFAULT 0, mime TEXT NOT NULL DEFAULT 'application/octet-stream', "
    "object_path TEXT NOT NULL, thumbnail_path TEXT, original_hash TEXT NOT NULL, size_bytes INTEGER NOT NULL, "
    "favorite INTEGER NOT NULL DEFAULT 0, imported_at INTEGER NOT NULL, deleted_at INTEGER);"
    "CREATE TABLE media_tags (media_id TEXT NOT NULL, tag_id TEXT NOT NULL, PRIMARY KEY (media_id, tag_id));"
    "CREATE TABLE audit_log (id INTEGER PRIMARY KEY AUTOINCREMENT, ts INTEGER NOT NULL, event TEXT NOT NULL, "
    "detail TEXT);";

std::string message_of(sqlite3* db) { return sqlite3_errmsg(db); }

// SQLite's message, located in the SQL text when SQLite knows where compiling failed.
std::string compile_error(sqlite3* db, std::string_view sql) {
  std::string message = message_of(db);
  const int offset = sqlite3_error_offset(db);
  if (offset >= 0) {
    message += " in ";
    message += sql;
    message += " at offset " + std::to_string(offset);
  }
  return message;
}

const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

// Binds every parameter in order, after checking that there are as many as the statement has.
// `texts` tells SQLite whether the texts stay valid for as long as the statement runs
// (SQLITE_STATIC) or must be copied (SQLITE_TRANSIENT).
std::expected<void, std::string> bind_all(sqlite3* db, sqlite3_stmt* stmt, std::span<const Param> params,
                                          sqlite3_destructor_type texts) {
  const int needed = sqlite3_bind_parameter_count(stmt);
  if (static_cast<std::size_t>(needed) != params.size()) {
    return std::unexpected("Wrong number of parameters passed to query. Got " + std::to_string(params.size()) +
                           ", needed " + std::to_string(needed));
  }
  for (std::size_t i = 0; i < params.size(); ++i) {
    const int position = static_cast<int>(i) + 1;
    int rc = SQLITE_OK;
    const auto& value = params[i].value();
    if (const auto* text = std::get_if<std::string_view>(&value)) {
      rc = sqlite3_bind_text64(stmt, position, text->data(), text->size(), texts, SQLITE_UTF8);
    } else if (const auto* number = std::get_if<std::int64_t>(&value)) {
      rc = sqlite3_bind_int64(stmt, position, *number);
    } else {
      rc = sqlite3_bind_null(stmt, position);
    }
    if (rc != SQLITE_OK) return std::unexpected(message_of(db));
  }
  return {};
}

}  // namespace

namespace detail {

struct CachedStatement {
  std::string sql;
  StatementHandle stmt;  // none once dropped; compiled again on the next use
  bool in_use = false;
  bool drop_on_release = false;
};

// The kept statements of one connection, few (one per listing statement), looked up by text, and
// the schema they were compiled against.
class StatementCache {
 public:
  // The slot kept for `sql` (made empty on first use), or none while a Query uses it.
  CachedStatement* idle_slot(std::string_view sql) {
    for (auto& kept : kept_)
      if (kept->sql == sql) return kept->in_use ? nullptr : kept.get();
    return kept_.emplace_back(std::make_unique<CachedStatement>(CachedStatement{std::string(sql)})).get();
  }

  // Drops every kept statement: at once when idle, when its Query ends otherwise.
  void drop_all() {
    for (auto& kept : kept_) {
      if (kept->in_use) {
        kept->drop_on_release = true;
      } else {
        kept->stmt.reset();
      }
    }
  }

  // The schema versions of the main and temp databases when the kept statements were compiled.
  std::pair<std::int64_t, std::int64_t> schema{-1, -1};
  // The statement that reads them, compiled without the watch hearing of it.
  StatementHandle schema_version;

 private:
  std::vector<std::unique_ptr<CachedStatement>> kept_;
};

void ReleaseStatement::operator()(sqlite3_stmt* stmt) const {
  if (!kept) {
    sqlite3_finalize(stmt);
    return;
  }
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  kept->in_use = false;
  if (std::exchange(kept->drop_on_release, false)) kept->stmt.reset();
}

}  // namespace detail

Database::Database(sqlite3* db) : db_(db), cache_(std::make_unique<detail::StatementCache>()) {}

Database::Database(Database&&) noexcept = default;

Database& Database::operator=(Database&& other) noexcept {
  if (this == &other) return *this;
  release_all();
  db_ = std::move(other.db_);
  cache_ = std::move(other.cache_);
  watch_ = std::move(other.watch_);
  return *this;
}

Database::~Database() { release_all(); }

void Database::release_all() {
  cache_.reset();
  if (watch_ && db_) watch_->detach(db_.get());
  watch_.reset();
}

std::expected<Database, std::string> Database::open_in_memory(std::unique_ptr<StatementWatch> watch) {
  // SQLite's memory statistics take a process-wide mutex around every allocation, and a catalogue
  // load allocates for each of its rows; nothing reads those statistics. This must come before
  // SQLite initialises itself; if something else in the process initialised it first, the call is
  // refused and changes nothing.
  static const int memstatus_off = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  (void)memstatus_off;
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(":memory:", &raw, kOpenFlags, nullptr);
  Database db(raw);  // owns whatever was opened, on every path
  if (rc != SQLITE_OK) return std::unexpected(raw ? message_of(raw) : std::string(sqlite3_errstr(rc)));
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  if (watch) {
    watch->attach(raw);
    db.watch_ = std::move(watch);
  }
  return db;
}

std::expected<Compiled, std::string> Database::compile(std::string_view sql) {
  sqlite3* db = db_.get();
  if (watch_) watch_->compiling();
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  const int compiled = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), 0, &raw, &tail);
  StatementHandle stmt(raw);
  std::shared_ptr<const void> note = watch_ ? watch_->compiled(stmt.get()) : nullptr;
  if (compiled != SQLITE_OK) return std::unexpected(compile_error(db, sql));
  if (!stmt) return std::unexpected(std::string("Multiple statements provided"));  // no statement at all
  // Only white space and comments may follow: compiling them gives no statement.
  const std::string_view rest = sql.substr(static_cast<std::size_t>(tail - sql.data()));
  if (!rest.empty()) {
    sqlite3_stmt* extra = nullptr;
    const int rc = sqlite3_prepare_v3(db, rest.data(), static_cast<int>(rest.size()), 0, &extra, nullptr);
    StatementHandle extra_owner(extra);
    if (rc != SQLITE_OK || extra_owner) return std::unexpected(std::string("Multiple statements provided"));
  }
  return Compiled{std::move(stmt), std::move(note)};
}

bool Database::schema_changed() {
  sqlite3* db = db_.get();
  detail::StatementCache& cache = *cache_;
  if (!cache.schema_version) {
    sqlite3_stmt* raw = nullptr;
    sqlite3_prepare_v3(db,
                       "SELECT (SELECT * FROM main.pragma_schema_version), (SELECT * FROM temp.pragma_schema_version)",
                       -1, SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
    cache.schema_version.reset(raw);
    if (!raw) return true;
  }
  sqlite3_stmt* read = cache.schema_version.get();
  std::pair<std::int64_t, std::int64_t> now{-1, -1};
  if (sqlite3_step(read) == SQLITE_ROW) now = {sqlite3_column_int64(read, 0), sqlite3_column_int64(read, 1)};
  sqlite3_reset(read);
  const bool changed = now != cache.schema || now.first < 0;
  cache.schema = now;
  return changed;
}

std::expected<std::int64_t, std::string> Database::execute(std::string_view sql, std::span<const Param> params) {
  Statement statement = TRY(prepare(sql));
  return statement.execute(params);
}

std::expected<Statement, std::string> Database::prepare(std::string_view sql) {
  Compiled compiled = TRY(compile(sql));
  return Statement(db_.get(), watch_.get(), std::move(compiled));
}

std::expected<Query, std::string> Database::query(std::string_view sql, std::span<const Param> params,
                                                  StatementReuse reuse) {
  Query::Handle stmt;
  std::shared_ptr<const void> note;
  detail::CachedStatement* kept = nullptr;
  if (reuse == StatementReuse::Keep) {
    if (schema_changed()) cache_->drop_all();
    kept = cache_->idle_slot(sql);
  }
  if (kept && !kept->stmt) {
    Compiled fresh = TRY(compile(sql));
    // sqlite3_stmt_readonly also counts a transaction's statements as reading only; a statement
    // of which the watch notes anything is never kept either.
    if (!fresh.note && sqlite3_stmt_readonly(fresh.stmt.get())) {
      kept->stmt = std::move(fresh.stmt);
    } else {
      stmt = Query::Handle(fresh.stmt.release(), detail::ReleaseStatement{});
      note = std::move(fresh.note);
    }
  }
  if (!stmt && kept && kept->stmt) {
    kept->in_use = true;
    stmt = Query::Handle(kept->stmt.get(), detail::ReleaseStatement{kept});
  }
  if (!stmt) {
    Compiled fresh = TRY(compile(sql));
    stmt = Query::Handle(fresh.stmt.release(), detail::ReleaseStatement{});
    note = std::move(fresh.note);
  }
  // The query steps after this call, when the caller's texts may be gone.
  TRY(bind_all(db_.get(), stmt.get(), params, SQLITE_TRANSIENT));
  return Query(db_.get(), std::move(stmt), watch_.get(), std::move(note));
}

std::expected<std::int64_t, std::string> Statement::execute(std::span<const Param> params) {
  if (note_) watch_->stepping(note_.get());
  // The texts outlive the step and the reset below; the next run binds every parameter afresh, so
  // SQLite never reads them later and need not copy them.
  TRY(bind_all(db_, stmt_.get(), params, SQLITE_STATIC));
  const int rc = sqlite3_step(stmt_.get());
  // Resetting after a failed step would repeat its error code; the message is taken first.
  std::expected<std::int64_t, std::string> outcome = sqlite3_changes64(db_);
  if (rc == SQLITE_ROW) outcome = std::unexpected(std::string("Execute returned results - did you mean to call query?"));
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) outcome = std::unexpected(message_of(db_));
  sqlite3_reset(stmt_.get());
  return outcome;
}

std::expected<void, std::string> Database::execute_batch(const std::string& sql) {
  if (watch_) watch_->running_batch();
  char* error = nullptr;
  if (sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error ? error : message_of(db_.get());
    sqlite3_free(error);
    return std::unexpected(std::move(message));
  }
  return {};
}

std::expected<bool, std::string> Query::next() {
  // A statement that writes may change the content at any of its steps.
  if (note_) watch_->stepping(note_.get());
  const int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) {
    sqlite3_reset(stmt_.get());
    return false;
  }
  return std::unexpected(message_of(db_));
}

Query::Query(sqlite3* db, Handle stmt, StatementWatch* watch, std::shared_ptr<const void> note)
    : db_(db),
      stmt_(std::move(stmt)),
      watch_(watch),
      note_(std::move(note)),
      columns_(sqlite3_column_count(stmt_.get())) {}

// sqlite3_column_value gives the row's own value once, and the sqlite3_value_* reads of it are
// those that each sqlite3_column_* call makes after its own lookup of the column.
std::expected<sqlite3_value*, std::string> Query::value(int column, int wanted_type, bool null_allowed) const {
  if (column < 0 || column >= columns_) return std::unexpected("Invalid column index: " + std::to_string(column));
  sqlite3_value* value = sqlite3_column_value(stmt_.get(), column);
  const int type = sqlite3_value_type(value);
  if (type == wanted_type || (null_allowed && type == SQLITE_NULL)) return value;
  const char* name = sqlite3_column_name(stmt_.get(), column);
  return std::unexpected(std::string("Invalid column type ") + type_name(type) + " at index: " +
                         std::to_string(column) + ", name: " + (name ? name : ""));
}

std::expected<std::string_view, std::string> Query::checked_text(sqlite3_value* value, int column) {
  const auto* data = reinterpret_cast<const char*>(sqlite3_value_text(value));
  // A TEXT value gives no text only when SQLite could not allocate its terminated copy.
  if (!data) return std::unexpected(std::string(sqlite3_errstr(SQLITE_NOMEM)));
  const std::string_view text(data, static_cast<std::size_t>(sqlite3_value_bytes(value)));
  if (!valid_utf8(text))
    return std::unexpected("Conversion error from type Text at index: " + std::to_string(column) + ", invalid utf-8");
  return text;
}

std::expected<std::optional<std::string_view>, std::string> Query::optional_text_view(int column) const {
  sqlite3_value* value = TRY(this->value(column, SQLITE_TEXT, true));
  if (sqlite3_value_type(value) == SQLITE_NULL) return std::optional<std::string_view>();
  return std::optional<std::string_view>(TRY(checked_text(value, column)));
}

std::expected<std::string_view, std::string> Query::text_view(int column) const {
  return checked_text(TRY(value(column, SQLITE_TEXT, false)), column);
}

std::expected<std::optional<std::string>, std::string> Query::optional_text(int column) const {
  const std::optional<std::string_view> value = TRY(optional_text_view(column));
  if (!value) return std::optional<std::string>();
  return std::optional<std::string>(std::string(*value));
}

std::expected<std::string, std::string> Query::text(int column) const { return std::string(TRY(text_view(column))); }

std::expected<std::optional<std::int64_t>, std::string> Query::optional_i64(int column) const {
  sqlite3_value* value = TRY(this->value(column, SQLITE_INTEGER, true));
  if (sqlite3_value_type(value) == SQLITE_NULL) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(sqlite3_value_int64(value));
}

std::expected<std::int64_t, std::string> Query::i64(int column) const {
  return sqlite3_value_int64(TRY(value(column, SQLITE_INTEGER, false)));
}

std::expected<bool, std::string> Query::boolean(int column) const { return TRY(i64(column)) != 0; }

std::expected<Database, std::string> open_catalogue_db() {
  Database db = TRY(Database::open_in_memory(make_kept_content()));
  // Set before the first table exists. Larger pages than the default 4 KiB make a large
  // catalogue's load (about a third of the B-tree pages, allocations and page splits) markedly
  // faster; what the database holds and answers is the same.
  TRY(db.execute_batch("PRAGMA page_size = 16384"));
  TRY(db.execute_batch(kTableSchema));
  TRY(db.execute_batch(kMediaIndexSchema));
  return db;
}

std::expected<void, std::string> append_audit(Database& db, std::int64_t ts, std::string_view event,
                                              std::optional<std::string_view> detail) {
  const Param detail_param = detail ? Param(*detail) : Param(std::nullopt);
  TRY(db.execute("INSERT INTO audit_log (ts, event, detail) VALUES (?1, ?2, ?3)", {ts, event, detail_param}));
  return {};
}

}  // namespace ferrolanth
