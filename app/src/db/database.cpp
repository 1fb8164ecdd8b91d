#include "db/database.hpp"

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/try.hpp"
#include "common/utf8.hpp"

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

// What a compiled statement may change, as SQLite's authorizer reports it while compiling: rows
// inserted or deleted and columns updated, per table ("ROWID" for the rowid; a conflict that
// replaces rows reports its insert). Anything else that is not a read (a change of the schema, a
// transaction, a pragma, an attached database) may change anything.
struct Writes {
  bool anything = false;
  std::vector<std::string> rows;                             // tables whose rows may come or go
  std::vector<std::pair<std::string, std::string>> columns;  // (table, column) that may be updated

  bool none() const { return !anything && rows.empty() && columns.empty(); }
};

namespace {

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && sqlite3_strnicmp(a.data(), b.data(), static_cast<int>(a.size())) == 0;
}

// A value kept on the connection and what it was derived from.
struct KeptValue {
  std::type_index type;
  std::shared_ptr<const void> value;
  std::vector<std::pair<std::string, std::vector<std::string>>> sources;  // table, its columns read (none: all)

  bool changed_by(const Writes& writes) const {
    if (writes.anything) return true;
    for (const auto& [table, columns] : sources) {
      for (const std::string& written : writes.rows)
        if (same_name(written, table)) return true;
      for (const auto& [written, column] : writes.columns) {
        if (!same_name(written, table)) continue;
        if (columns.empty() || same_name(column, "ROWID")) return true;
        for (const std::string& read : columns)
          if (same_name(column, read)) return true;
      }
    }
    return false;
  }
};

}  // namespace

// The kept statements of one connection, few (one per listing statement), looked up by text; the
// values kept with them; and the writes of the statement being compiled, which the connection's
// authorizer fills.
class StatementCache {
 public:
  // The slot kept for `sql` (made empty on first use), or none while a Query uses it.
  CachedStatement* idle_slot(std::string_view sql) {
    for (auto& kept : kept_)
      if (kept->sql == sql) return kept->in_use ? nullptr : kept.get();
    return kept_.emplace_back(std::make_unique<CachedStatement>(CachedStatement{std::string(sql)})).get();
  }

  // Drops every kept value, and every kept statement: at once when idle, when its Query ends
  // otherwise.
  void drop_all() {
    forget_values();
    for (auto& kept : kept_) {
      if (kept->in_use) {
        kept->drop_on_release = true;
      } else {
        kept->stmt.reset();
      }
    }
  }

  // Before a statement that may write runs: the values derived from what it may change go, and
  // every kept statement too when it may change the schema.
  void changing(const Writes& writes) {
    if (writes.anything) return drop_all();
    std::erase_if(values_, [&](const KeptValue& kept) { return kept.changed_by(writes); });
  }

  std::shared_ptr<const void> value(std::type_index type) const {
    for (const KeptValue& kept : values_)
      if (kept.type == type) return kept.value;
    return nullptr;
  }

  void keep(std::type_index type, std::shared_ptr<const void> value, std::span<const DerivedFrom> sources) {
    std::erase_if(values_, [&](const KeptValue& kept) { return kept.type == type; });
    KeptValue& kept = values_.emplace_back(KeptValue{type, std::move(value), {}});
    for (const DerivedFrom& source : sources)
      kept.sources.emplace_back(std::string(source.table),
                                std::vector<std::string>(source.columns.begin(), source.columns.end()));
  }

  RowValues& rows(std::type_index type, std::string_view table, std::unique_ptr<RowValues> (*make)()) {
    for (KeptRowValues& kept : rows_)
      if (kept.type == type && kept.table == table) return *kept.values;
    return *rows_.emplace_back(KeptRowValues{type, std::string(table), make()}).values;
  }

  // SQLite reports a row of `table` inserted, updated or deleted.
  void row_changed(std::string_view table, std::int64_t rowid) {
    for (KeptRowValues& kept : rows_)
      if (same_name(kept.table, table)) kept.values->forget(rowid);
  }

  // Every value derived from the content goes; compiled statements stay (a rollback may come in
  // the middle of a step, when none may be finalized).
  void forget_values() {
    values_.clear();
    for (KeptRowValues& kept : rows_) kept.values->forget_all();
  }

  // The authorizer records into `compiling` while a statement compiles, and nowhere otherwise
  // (SQLite also compiles again on its own, inside a step, after a change of the schema).
  Writes* compiling = nullptr;

 private:
  struct KeptRowValues {
    std::type_index type;
    std::string table;
    std::unique_ptr<RowValues> values;
  };

  std::vector<std::unique_ptr<CachedStatement>> kept_;
  std::vector<KeptValue> values_;
  std::vector<KeptRowValues> rows_;
};

void changing(StatementCache& cache, const Writes& writes) { cache.changing(writes); }

std::shared_ptr<const void> kept_value(const StatementCache& cache, std::type_index type) {
  return cache.value(type);
}

void keep_value(StatementCache& cache, std::type_index type, std::shared_ptr<const void> value,
                std::span<const DerivedFrom> sources) {
  cache.keep(type, std::move(value), sources);
}

RowValues& kept_rows(StatementCache& cache, std::type_index type, std::string_view table,
                     std::unique_ptr<RowValues> (*make)()) {
  return cache.rows(type, table, make);
}

namespace {

// Installed once on the connection: setting an authorizer expires every compiled statement.
int note_writes(void* cache, int action, const char* first, const char* second, const char*, const char*) {
  Writes* writes = static_cast<StatementCache*>(cache)->compiling;
  if (!writes) return SQLITE_OK;
  switch (action) {
    case SQLITE_READ:
    case SQLITE_SELECT:
    case SQLITE_FUNCTION:
    case SQLITE_RECURSIVE:
      break;
    case SQLITE_INSERT:
    case SQLITE_DELETE:
      writes->rows.emplace_back(first ? first : "");
      break;
    case SQLITE_UPDATE:
      writes->columns.emplace_back(first ? first : "", second ? second : "");
      break;
    default:
      writes->anything = true;
  }
  return SQLITE_OK;
}

// SQLite calls this for each row that a statement inserts, updates or deletes in a rowid table,
// with the rowid after the change; it must not use the connection.
void note_row_change(void* cache, int, const char*, const char* table, sqlite3_int64 rowid) {
  static_cast<StatementCache*>(cache)->row_changed(table ? table : "", rowid);
}

// A transaction rolled back, also by SQLite itself after an error inside an explicit transaction,
// brings back rows without reporting them.
void note_rollback(void* cache) { static_cast<StatementCache*>(cache)->forget_values(); }

}  // namespace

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

Database::Database(sqlite3* db) : db_(db), cache_(std::make_unique<detail::StatementCache>()) {
  if (!db) return;
  sqlite3_set_authorizer(db, detail::note_writes, cache_.get());
  sqlite3_update_hook(db, detail::note_row_change, cache_.get());
  sqlite3_rollback_hook(db, detail::note_rollback, cache_.get());
}

Database::Database(Database&&) noexcept = default;
Database& Database::operator=(Database&&) noexcept = default;
Database::~Database() {
  // The cache goes before the connection closes: nothing may call into it meanwhile.
  if (sqlite3* db = db_.get()) {
    sqlite3_set_authorizer(db, nullptr, nullptr);
    sqlite3_update_hook(db, nullptr, nullptr);
    sqlite3_rollback_hook(db, nullptr, nullptr);
  }
}

std::expected<Database, std::string> Database::open_in_memory() {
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
  return db;
}

std::expected<Compiled, std::string> Database::compile(std::string_view sql) {
  sqlite3* db = db_.get();
  auto writes = std::make_shared<detail::Writes>();
  cache_->compiling = writes.get();
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  const int compiled = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), 0, &raw, &tail);
  cache_->compiling = nullptr;
  if (compiled != SQLITE_OK) return std::unexpected(compile_error(db, sql));
  StatementHandle stmt(raw);
  if (!stmt) return std::unexpected(std::string("Multiple statements provided"));  // no statement at all
  // Only white space and comments may follow: compiling them gives no statement.
  const std::string_view rest = sql.substr(static_cast<std::size_t>(tail - sql.data()));
  if (!rest.empty()) {
    sqlite3_stmt* extra = nullptr;
    const int rc = sqlite3_prepare_v3(db, rest.data(), static_cast<int>(rest.size()), 0, &extra, nullptr);
    StatementHandle extra_owner(extra);
    if (rc != SQLITE_OK || extra_owner) return std::unexpected(std::string("Multiple statements provided"));
  }
  // sqlite3_stmt_readonly also counts a transaction's statements as read-only: the authorizer
  // names them.
  if (writes->none() && sqlite3_stmt_readonly(stmt.get())) writes.reset();
  else if (writes->none()) writes->anything = true;
  return Compiled{std::move(stmt), std::move(writes)};
}

std::expected<std::int64_t, std::string> Database::execute(std::string_view sql, std::span<const Param> params) {
  Statement statement = TRY(prepare(sql));
  return statement.execute(params);
}

std::expected<Statement, std::string> Database::prepare(std::string_view sql) {
  Compiled compiled = TRY(compile(sql));
  return Statement(db_.get(), cache_.get(), std::move(compiled));
}

std::expected<Query, std::string> Database::query(std::string_view sql, std::span<const Param> params,
                                                  StatementReuse reuse) {
  Query::Handle stmt;
  std::shared_ptr<const detail::Writes> writes;
  detail::CachedStatement* kept = reuse == StatementReuse::keep ? cache_->idle_slot(sql) : nullptr;
  if (kept && !kept->stmt) {
    Compiled fresh = TRY(compile(sql));
    if (!fresh.writes) {
      kept->stmt = std::move(fresh.stmt);
    } else {
      // A statement that may write is never kept.
      stmt = Query::Handle(fresh.stmt.release(), detail::ReleaseStatement{});
      writes = std::move(fresh.writes);
    }
  }
  if (!stmt && kept && kept->stmt) {
    kept->in_use = true;
    stmt = Query::Handle(kept->stmt.get(), detail::ReleaseStatement{kept});
  }
  if (!stmt) {
    Compiled fresh = TRY(compile(sql));
    stmt = Query::Handle(fresh.stmt.release(), detail::ReleaseStatement{});
    writes = std::move(fresh.writes);
  }
  // The query steps after this call, when the caller's texts may be gone.
  TRY(bind_all(db_.get(), stmt.get(), params, SQLITE_TRANSIENT));
  return Query(db_.get(), std::move(stmt), cache_.get(), std::move(writes));
}

std::expected<std::int64_t, std::string> Statement::execute(std::span<const Param> params) {
  if (writes_) detail::changing(*cache_, *writes_);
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
  cache_->drop_all();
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
  if (writes_) detail::changing(*cache_, *writes_);
  const int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) {
    sqlite3_reset(stmt_.get());
    return false;
  }
  return std::unexpected(message_of(db_));
}

Query::Query(sqlite3* db, Handle stmt, detail::StatementCache* cache, std::shared_ptr<const detail::Writes> writes)
    : db_(db),
      stmt_(std::move(stmt)),
      cache_(cache),
      writes_(std::move(writes)),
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
  Database db = TRY(Database::open_in_memory());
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
