#include "db/kept.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace ferrolanth {
namespace {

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

// A table whose changes are heard row by row.
struct HeardTable {
  std::string name;
  std::string rowid_column;
  std::vector<std::int64_t> rowids;  // reported since the last take, in the order of the reports
  bool lost = false;

  // Whether `writes` may change a rowid of the table.
  bool rowid_changed_by(const Writes& writes) const {
    for (const auto& [table, column] : writes.columns)
      if (same_name(table, name) && (same_name(column, "ROWID") || same_name(column, rowid_column))) return true;
    return false;
  }
};

// Beyond this many reports a table's changes are lost rather than kept: reading it whole is then
// as quick as reading them one by one.
constexpr std::size_t kMaxHeardRows = std::size_t{1} << 20;

}  // namespace

struct KeptContent::State {
  std::vector<KeptValue> values;
  std::vector<std::pair<std::type_index, std::shared_ptr<void>>> owned;
  std::vector<HeardTable> heard;
  // The authorizer records into `compiling` while a statement compiles, and nowhere otherwise
  // (SQLite also compiles again on its own, inside a step, after a change of the schema).
  std::shared_ptr<Writes> compiling;

  void forget_all() {
    values.clear();
    for (HeardTable& table : heard) table.lost = true;
  }

  void changing(const Writes& writes) {
    if (writes.anything) return forget_all();
    std::erase_if(values, [&](const KeptValue& kept) { return kept.changed_by(writes); });
    for (HeardTable& table : heard)
      if (table.rowid_changed_by(writes)) table.lost = true;
  }

  void row_changed(std::string_view table, std::int64_t rowid) {
    for (HeardTable& heard_table : heard) {
      if (heard_table.lost || !same_name(heard_table.name, table)) continue;
      if (heard_table.rowids.size() >= kMaxHeardRows) {
        heard_table.lost = true;
        heard_table.rowids = {};
      } else {
        heard_table.rowids.push_back(rowid);
      }
    }
  }
};

namespace {

// Installed once on the connection, before its first statement: setting an authorizer expires
// every compiled statement.
int note_writes(void* state, int action, const char* first, const char* second, const char*, const char*) {
  Writes* writes = static_cast<KeptContent::State*>(state)->compiling.get();
  if (!writes) return SQLITE_OK;
  switch (action) {
    case SQLITE_READ:
    case SQLITE_SELECT:
    case SQLITE_FUNCTION:
    case SQLITE_RECURSIVE:
      break;
    case SQLITE_INSERT:
      writes->rows.emplace_back(first ? first : "");
      break;
    case SQLITE_DELETE:
      // A DROP deletes the rows of the schema's own table first: it changes anything, and the
      // rows of the table it drops then go with it.
      if (writes->anything || (first && sqlite3_strnicmp(first, "sqlite_", 7) == 0)) {
        writes->anything = true;
        break;
      }
      writes->rows.emplace_back(first ? first : "");
      // A DELETE statement then deletes its rows one by one, each reported to the update hook,
      // instead of emptying the table at once unreported (the truncate optimisation).
      return SQLITE_IGNORE;
    case SQLITE_UPDATE:
      writes->columns.emplace_back(first ? first : "", second ? second : "");
      break;
    default:
      writes->anything = true;
  }
  return SQLITE_OK;
}

// A transaction rolled back, also by SQLite itself after an error inside an explicit transaction,
// brings back rows without reporting them.
void note_rollback(void* state) { static_cast<KeptContent::State*>(state)->forget_all(); }

void note_row(void* state, int, const char*, const char* table, sqlite3_int64 rowid) {
  auto* kept = static_cast<KeptContent::State*>(state);
  if (!kept->heard.empty()) kept->row_changed(table, rowid);
}

}  // namespace

KeptContent::KeptContent() : state_(std::make_unique<State>()) {}
KeptContent::~KeptContent() = default;

void KeptContent::attach(sqlite3* db) {
  sqlite3_set_authorizer(db, note_writes, state_.get());
  sqlite3_rollback_hook(db, note_rollback, state_.get());
  sqlite3_update_hook(db, note_row, state_.get());
}

void KeptContent::detach(sqlite3* db) {
  sqlite3_set_authorizer(db, nullptr, nullptr);
  sqlite3_rollback_hook(db, nullptr, nullptr);
  sqlite3_update_hook(db, nullptr, nullptr);
}

void KeptContent::compiling() { state_->compiling = std::make_shared<Writes>(); }

std::shared_ptr<const void> KeptContent::compiled(sqlite3_stmt* stmt) {
  std::shared_ptr<Writes> writes = std::exchange(state_->compiling, nullptr);
  if (!stmt) return nullptr;
  // sqlite3_stmt_readonly also counts a transaction's statements as read-only: the authorizer
  // names them.
  if (writes->none() && sqlite3_stmt_readonly(stmt)) return nullptr;
  if (writes->none()) writes->anything = true;
  return writes;
}

void KeptContent::stepping(const void* note) { state_->changing(*static_cast<const Writes*>(note)); }

void KeptContent::running_batch() { state_->forget_all(); }

std::shared_ptr<const void> KeptContent::find_value(std::type_index type) const {
  for (const KeptValue& kept : state_->values)
    if (kept.type == type) return kept.value;
  return nullptr;
}

void KeptContent::keep_value(std::type_index type, std::shared_ptr<const void> value,
                             std::span<const DerivedFrom> sources) {
  std::erase_if(state_->values, [&](const KeptValue& kept) { return kept.type == type; });
  KeptValue& kept = state_->values.emplace_back(KeptValue{type, std::move(value), {}});
  for (const DerivedFrom& source : sources)
    kept.sources.emplace_back(std::string(source.table),
                              std::vector<std::string>(source.columns.begin(), source.columns.end()));
}

std::shared_ptr<void>& KeptContent::owned_slot(std::type_index type) {
  for (auto& [kind, value] : state_->owned)
    if (kind == type) return value;
  return state_->owned.emplace_back(type, nullptr).second;
}

std::optional<std::vector<std::int64_t>> KeptContent::take_row_changes(std::string_view table,
                                                                       std::string_view rowid_column) {
  auto found = std::find_if(state_->heard.begin(), state_->heard.end(),
                            [&](const HeardTable& heard) { return same_name(heard.name, table); });
  if (found == state_->heard.end()) {
    state_->heard.push_back(HeardTable{std::string(table), std::string(rowid_column), {}, false});
    return std::nullopt;
  }
  std::vector<std::int64_t> rowids = std::exchange(found->rowids, {});
  if (std::exchange(found->lost, false)) return std::nullopt;
  std::sort(rowids.begin(), rowids.end());
  rowids.erase(std::unique(rowids.begin(), rowids.end()), rowids.end());
  return rowids;
}

std::unique_ptr<StatementWatch> make_kept_content() { return std::make_unique<KeptContent>(); }

KeptContent& kept_content(Database& db) {
  auto* kept = dynamic_cast<KeptContent*>(db.watch());
  if (!kept) std::abort();
  return *kept;
}

}  // namespace ferrolanth
