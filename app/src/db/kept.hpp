// db/kept.hpp
// What the program keeps of the catalogue's content from one statement to the next, beside its
// connection: values derived from the content (the listings' index of every link) and values
// derived from single rows of a table, kept by rowid (the listings' JSON of each media). The
// connection opened by open_catalogue_db carries one KeptContent, as its StatementWatch.
//
// Contract: a value found is derived from the content as it is now. A kept value names the tables
// and columns it was derived from (DerivedFrom); a row value belongs to its row.
//
// Invalidation: while a statement compiles, SQLite's authorizer tells what it may change (rows of
// a table inserted or deleted, columns updated; anything else that is not a read, such as a change
// of the schema, a transaction or a pragma, may change anything). Before each step of a statement
// that may write, the kept values derived from what it may change go (a row of their tables
// inserted or deleted, one of their columns or the rowid updated); a statement that may change
// anything, and every batch of statements (Database::execute_batch), drops every kept value and
// row value. SQLite's update hook drops the value of each row that a statement inserts, updates or
// deletes, under the rowid it reports, so that a change of one row leaves the others' values in
// place; its rollback hook drops every value, since a rollback brings rows back unreported. Rows
// that disappear without a report (a table emptied at once, a row replaced on conflict) leave a
// value under a rowid that no row has until an insert reports it.
//
// Threading: KeptContent has no lock; it is used under the serialisation of its connection
// (AppState's `db` mutex), by the one thread that uses the connection at the time. SQLite calls
// its hooks on the thread that compiles or steps a statement. A thread that is handed the
// connection for a while (a large listing's reader) therefore reaches the kept content through
// those hooks: the thread that handed it over touches neither the connection nor the kept content
// until it is done (the listing keeps what it read once its reader has ended).
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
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

// Values kept by rowid for the rows of one table; the kept content calls these as rows change.
class RowValues {
 public:
  virtual ~RowValues() = default;
  virtual void forget(std::int64_t rowid) = 0;
  virtual void forget_all() = 0;
};

// Values of type T derived from single rows of one table, each kept under its row's rowid until
// the row changes (see the invalidation above). Owned by the KeptContent.
template <class T>
class KeptRows final : public RowValues {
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
  // The values of type T kept by rowid for the rows of `table` (empty at first). The reference
  // stays valid as long as the connection.
  template <class T>
  [[nodiscard]] KeptRows<T>& rows(std::string_view table) {
    return static_cast<KeptRows<T>&>(
        row_values(typeid(T), table, [] { return std::unique_ptr<RowValues>(std::make_unique<KeptRows<T>>()); }));
  }

  // StatementWatch: installs the authorizer, the update hook and the rollback hook, and hears of
  // each statement's steps.
  void attach(sqlite3* db) override;
  void detach(sqlite3* db) override;
  void compiling() override;
  std::shared_ptr<const void> compiled(sqlite3_stmt* stmt) override;
  void stepping(const void* note) override;
  void running_batch() override;

  struct State;  // kept.cpp's own, shared with SQLite's hooks

 private:
  std::shared_ptr<const void> find_value(std::type_index type) const;
  void keep_value(std::type_index type, std::shared_ptr<const void> value, std::span<const DerivedFrom> sources);
  RowValues& row_values(std::type_index type, std::string_view table, std::unique_ptr<RowValues> (*make)());

  std::unique_ptr<State> state_;
};

// A fresh KeptContent, for open_catalogue_db.
[[nodiscard]] std::unique_ptr<StatementWatch> make_kept_content();

// The content kept beside `db`, a connection opened by open_catalogue_db (anything else ends the
// process: it is a fault of the caller).
[[nodiscard]] KeptContent& kept_content(Database& db);

}  // namespace ferrolanth
