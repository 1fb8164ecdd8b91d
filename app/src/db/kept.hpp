// db/kept.hpp
// What the program keeps of the catalogue's content from one statement to the next, beside its
// connection: values derived from the content (the listings' index of every link), one of each
// type. The connection opened by open_catalogue_db carries one KeptContent, as its StatementWatch.
//
// Contract: a value found is derived from the content as it is now. A kept value names the tables
// and columns it was derived from (DerivedFrom).
//
// Invalidation: while a statement compiles, SQLite's authorizer tells what it may change (rows of
// a table inserted or deleted, columns updated; anything else that is not a read, such as a change
// of the schema, a transaction or a pragma, may change anything). Before each step of a statement
// that may write, the kept values derived from what it may change go (a row of their tables
// inserted or deleted, one of their columns or the rowid updated); a statement that may change
// anything, and every batch of statements (Database::execute_batch), drops every kept value.
// SQLite's rollback hook drops them all too, since a rollback brings rows back unreported.
//
// Rows: for a table whose changes are heard row by row (take_row_changes), SQLite's update hook
// names the rowid of each row that a statement inserts, updates or deletes. Rows that it would
// not name are handled so: a DELETE never takes the truncate optimisation (the authorizer turns it
// off), and whatever drops every kept value, or an UPDATE that may change the table's rowid, loses
// the table's changes. Rows that REPLACE conflict resolution deletes go unreported (the program
// uses none); a caller can tell them by the table's count of rows.
//
// Threading: KeptContent has no lock; it is used under the serialisation of its connection
// (AppState's `db` mutex), by the one thread that uses the connection at the time. SQLite calls
// its hooks on the thread that compiles or steps a statement, so a thread that is handed the
// connection for a while (a large listing's reader, lib/listing_pipeline.hpp) reaches the kept
// content through them; the thread that handed it over then touches neither the connection nor
// the kept content until it is done. The listing's reader runs nothing but SELECTs: while one
// compiles, the authorizer writes only into the notes of that statement, and its steps call no
// hook; the index of links that it reads is immutable once kept.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

#include "db/database.hpp"

namespace ferrolanth {

// What a kept value was derived from: the rows of a table and these of its columns (every column
// when none is named). The rowid counts as read; a table whose rowid is an INTEGER PRIMARY KEY
// column names that column.
struct DerivedFrom {
  std::string_view table;
  std::vector<std::string_view> columns;
};

// The content kept beside one connection.
class KeptContent final : public StatementWatch {
 public:
  KeptContent();
  ~KeptContent() override;

  // The value of type T kept on the connection, or null.
  template <class T>
  [[nodiscard]] std::shared_ptr<const T> value() const {
    return std::static_pointer_cast<const T>(find_value(typeid(T)));
  }
  // Keeps `value`, derived from `sources` as they are now, in place of any kept value of type T.
  template <class T>
  void keep(std::shared_ptr<const T> value, std::initializer_list<DerivedFrom> sources) {
    keep_value(typeid(T), std::move(value), std::span<const DerivedFrom>(sources.begin(), sources.size()));
  }
  // The value of type T that lives as long as the connection, made by T's default constructor at
  // first use: state that its owner keeps up to date itself, never dropped by a change of the
  // content.
  template <class T>
  [[nodiscard]] T& owned() {
    std::shared_ptr<void>& slot = owned_slot(typeid(T));
    if (!slot) slot = std::make_shared<T>();
    return *static_cast<T*>(slot.get());
  }
  // The rowids of the rows of `table` inserted, updated or deleted since the previous call for it,
  // ascending and each once; none when they cannot be told: at the first call, which starts the
  // hearing, and after the changes were lost (see Rows above). `rowid_column` names the column
  // that is the table's rowid (an INTEGER PRIMARY KEY), empty when none is.
  [[nodiscard]] std::optional<std::vector<std::int64_t>> take_row_changes(std::string_view table,
                                                                          std::string_view rowid_column);
  // StatementWatch: installs the authorizer, the rollback and update hooks, and hears of each
  // statement's steps.
  void attach(sqlite3* db) override;
  void detach(sqlite3* db) override;
  void compiling() override;
  std::shared_ptr<const void> compiled(sqlite3_stmt* stmt) override;
  void stepping(const void* note) override;
  void running_batch() override;

  struct State;  // kept.cpp's own, shared with SQLite's hooks

 private:
  std::shared_ptr<const void> find_value(std::type_index type) const;
  std::shared_ptr<void>& owned_slot(std::type_index type);
  void keep_value(std::type_index type, std::shared_ptr<const void> value, std::span<const DerivedFrom> sources);

  std::unique_ptr<State> state_;
};

// A fresh KeptContent, for open_catalogue_db.
[[nodiscard]] std::unique_ptr<StatementWatch> make_kept_content();

// The content kept beside `db`, a connection opened by open_catalogue_db (anything else ends the
// process: it is a fault of the caller).
[[nodiscard]] KeptContent& kept_content(Database& db);

}  // namespace ferrolanth
