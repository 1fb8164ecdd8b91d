#include "db/kept.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/catalogue_db.hpp"

namespace ferrolanth {
namespace {

Database fresh() { return test::fresh_catalogue_db(); }

// A kept value stands for the content it was derived from: reads keep it, and every way of running
// a statement that may change that content drops it, a writing query at its steps too.
TEST(CatalogueDb, AKeptValueGoesWithTheNextStatementThatMayChangeItsTable) {
  Database db = fresh();
  KeptContent& kept = kept_content(db);
  ASSERT_TRUE(db.execute("CREATE TABLE n (x INTEGER)"));
  auto prepared = db.prepare("INSERT INTO n (x) VALUES (?1)").value();
  auto writing = db.query("INSERT INTO n (x) VALUES (7) RETURNING x").value();

  struct Case {
    const char* what;
    std::function<void()> run;
    bool drops;
  };
  const Case cases[] = {
      {"a query", [&] { ASSERT_TRUE(db.query("SELECT count(*) FROM n").value().next()); }, false},
      {"a kept query", [&] { ASSERT_TRUE(db.query("SELECT x FROM n", {}, StatementReuse::keep).value().next()); },
       false},
      {"a write that changes no row", [&] { ASSERT_TRUE(db.execute("DELETE FROM n WHERE x < 0")); }, true},
      {"a prepared insert", [&] { ASSERT_TRUE(prepared.execute({1})); }, true},
      {"a batch", [&] { ASSERT_TRUE(db.execute_batch("UPDATE tags SET name = name")); }, true},
      {"a step of a writing query compiled before", [&] { ASSERT_TRUE(writing.next().value()); }, true},
      {"a change of the schema", [&] { ASSERT_TRUE(db.execute("CREATE INDEX n_x ON n(x)")); }, true},
      {"a write that fails", [&] { ASSERT_FALSE(db.execute("INSERT INTO n (x) VALUES (1), (abs(-9223372036854775807 - 1))")); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kept.keep(std::make_shared<const int>(42), {{"n", {}}});
    ASSERT_NE(kept.value<int>(), nullptr);
    c.run();
    const auto value = kept.value<int>();
    EXPECT_EQ(value == nullptr, c.drops);
    if (value) {
      EXPECT_EQ(*value, 42);
    }
    // Values of other types are not mistaken for it.
    EXPECT_EQ(kept.value<long>(), nullptr);
  }
}

// A value derived from some columns of a table and from another table whole goes with every
// statement that may add or remove their rows or change those columns or the rowid, and stays
// through changes of other columns and other tables.
TEST(CatalogueDb, AKeptValueStaysThroughChangesOfWhatItWasNotDerivedFrom) {
  Database db = fresh();
  KeptContent& kept = kept_content(db);
  ASSERT_TRUE(db.execute_batch(
      "CREATE TABLE m (id TEXT PRIMARY KEY, rating INTEGER, name TEXT);"
      "CREATE TABLE links (m_id TEXT, tag TEXT, PRIMARY KEY (m_id, tag));"
      "CREATE TABLE other (k INTEGER PRIMARY KEY, v TEXT);"
      "INSERT INTO m VALUES ('a', 1, 'x'), ('b', 2, 'y');"
      "INSERT INTO links VALUES ('a', 't');"
      "INSERT INTO other VALUES (1, 'v');"));
  struct Case {
    const char* sql;
    bool drops;
  };
  const Case cases[] = {
      {"UPDATE m SET rating = 5 WHERE id = 'a'", false},
      {"UPDATE m SET rating = rating + 1, name = 'z'", false},
      {"UPDATE OTHER SET v = 'w'", false},
      {"INSERT INTO other (v) VALUES ('new')", false},
      {"DELETE FROM other WHERE k > 1", false},
      {"UPDATE m SET id = 'c' WHERE id = 'b'", true},
      {"UPDATE m SET rating = 0, ID = 'd' WHERE id = 'c'", true},
      {"UPDATE m SET rowid = rowid + 10", true},
      {"UPDATE m SET _rowid_ = _rowid_ - 10", true},
      {"INSERT INTO m VALUES ('e', 0, NULL)", true},
      {"INSERT OR REPLACE INTO m VALUES ('e', 3, NULL)", true},
      {"INSERT INTO m VALUES ('e', 4, NULL) ON CONFLICT (id) DO UPDATE SET rating = excluded.rating", true},
      {"DELETE FROM m WHERE id = 'e'", true},
      {"INSERT INTO links VALUES ('b', 't')", true},
      {"UPDATE links SET tag = 'u' WHERE m_id = 'b'", true},
      {"DELETE FROM links WHERE m_id = 'b'", true},
      {"UPDATE m SET rating = (SELECT count(*) FROM links)", false},
      {"INSERT INTO other (v) SELECT id FROM m", false},
      {"BEGIN", true},
      {"ROLLBACK", true},
      {"PRAGMA user_version = 3", true},
      {"ALTER TABLE other ADD COLUMN w TEXT", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    kept.keep(std::make_shared<const int>(7), {{"m", {"id"}}, {"links", {}}});
    ASSERT_TRUE(db.execute(c.sql)) << c.sql;
    EXPECT_EQ(kept.value<int>() == nullptr, c.drops);
  }
  // A writing query drops it at its first step, not when it compiles.
  kept.keep(std::make_shared<const int>(7), {{"m", {"id"}}});
  auto writing = db.query("UPDATE m SET id = id || '!' RETURNING id").value();
  EXPECT_NE(kept.value<int>(), nullptr);
  ASSERT_TRUE(writing.next().value());
  EXPECT_EQ(kept.value<int>(), nullptr);
}

// Values kept by rowid: a statement drops the values of the rows it inserts, updates or deletes,
// whatever columns it changes, and leaves the other rows' values and other tables' values in place.
// A row that goes without SQLite reporting it (a table emptied at once) leaves no value for the
// next row that takes its rowid.
TEST(CatalogueDb, AKeptRowValueGoesWithAChangeOfItsRowAlone) {
  Database db = fresh();
  KeptContent& content = kept_content(db);
  ASSERT_TRUE(db.execute_batch("CREATE TABLE other (k INTEGER PRIMARY KEY, v TEXT); INSERT INTO other VALUES (1, 'v');"));
  struct Case {
    const char* sql;
    std::vector<std::int64_t> kept_after;  // rows of m that are still kept, of those that exist then
    bool other_kept;
  };
  const Case cases[] = {
      {"UPDATE m SET rating = 5 WHERE id = 'b'", {1, 3, 4}, true},
      {"UPDATE m SET rating = rating WHERE rating > 2", {1, 2}, true},
      {"UPDATE m SET rating = 9 WHERE id = 'nobody'", {1, 2, 3, 4}, true},
      {"DELETE FROM m WHERE id = 'a'", {2, 3, 4}, true},
      {"INSERT INTO m VALUES ('e', 0)", {1, 2, 3, 4}, true},
      {"INSERT OR REPLACE INTO m (rowid, id, rating) VALUES (3, 'c', 7)", {1, 2, 4}, true},
      {"INSERT OR REPLACE INTO m VALUES ('b', 8)", {1, 3, 4}, true},
      {"INSERT INTO m VALUES ('d', 0) ON CONFLICT (id) DO UPDATE SET rating = excluded.rating", {1, 2, 3}, true},
      {"UPDATE m SET rowid = 10 WHERE id = 'a'", {2, 3, 4}, true},
      {"UPDATE m SET rating = (SELECT count(*) FROM other) WHERE id = 'c'", {1, 2, 4}, true},
      {"UPDATE other SET v = 'x'", {1, 2, 3, 4}, false},
      {"DELETE FROM m", {}, true},
      {"BEGIN", {}, false},
      {"ALTER TABLE other ADD COLUMN w TEXT", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    ASSERT_TRUE(db.execute_batch(
        "DROP TABLE IF EXISTS m; CREATE TABLE m (id TEXT PRIMARY KEY, rating INTEGER);"
        "INSERT INTO m VALUES ('a', 1), ('b', 2), ('c', 3), ('d', 4);"));
    KeptRows<std::string>& rows = content.rows<std::string>("m");
    KeptRows<std::string>& others = content.rows<std::string>("other");
    for (std::int64_t rowid = 1; rowid <= 4; ++rowid) rows.keep(rowid, "m" + std::to_string(rowid));
    others.keep(1, "o1");
    ASSERT_TRUE(db.execute(c.sql));
    if (std::string_view(c.sql) == "BEGIN") {
      ASSERT_TRUE(db.execute("COMMIT"));
    }

    std::vector<std::int64_t> kept;
    auto existing = db.query("SELECT rowid FROM m ORDER BY rowid").value();
    while (existing.next().value()) {
      const std::int64_t rowid = existing.i64(0).value();
      if (const std::string* value = rows.find(rowid)) {
        EXPECT_EQ(*value, "m" + std::to_string(rowid));
        kept.push_back(rowid);
      }
    }
    EXPECT_EQ(kept, c.kept_after);
    EXPECT_EQ(others.find(1) != nullptr, c.other_kept);
    // Values of another type for the same table are apart.
    EXPECT_EQ(content.rows<int>("m").size(), 0u);

    auto added = db.query("INSERT INTO m (id, rating) VALUES ('new', 0) RETURNING rowid").value();
    ASSERT_TRUE(added.next().value());
    EXPECT_EQ(rows.find(added.i64(0).value()), nullptr);
  }
}

// Any rowid may have a value, in any order: far ones first, then enough near ones that the far
// ones come within the places of the near ones.
TEST(CatalogueDb, KeptRowValuesAnswerForAnyRowid) {
  Database db = fresh();
  KeptContent& kept = kept_content(db);
  KeptRows<std::string>& rows = kept.rows<std::string>("media");
  std::map<std::int64_t, std::string> expected;
  const auto keep = [&](std::int64_t rowid) {
    const std::string value = "v" + std::to_string(rowid);
    EXPECT_EQ(rows.keep(rowid, value), value);
    expected[rowid] = value;
  };
  for (const std::int64_t rowid : {std::int64_t{200000}, std::int64_t{70000}, std::int64_t{0}, std::int64_t{-5},
                                   std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()})
    keep(rowid);
  for (std::int64_t rowid = 60000; rowid >= 1; rowid -= 2) keep(rowid);
  keep(70000);  // again, in place of the first
  rows.forget(200000);
  rows.forget(4);
  rows.forget(3);  // none kept
  expected.erase(200000);
  expected.erase(4);
  EXPECT_EQ(rows.size(), expected.size());
  for (std::int64_t rowid = -10; rowid <= 70010; ++rowid) {
    const std::string* value = rows.find(rowid);
    const auto it = expected.find(rowid);
    ASSERT_EQ(value != nullptr, it != expected.end()) << rowid;
    if (value) {
      ASSERT_EQ(*value, it->second);
    }
  }
  for (const std::int64_t rowid : {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()})
    EXPECT_EQ(*rows.find(rowid), "v" + std::to_string(rowid));
  rows.forget_all();
  EXPECT_EQ(rows.size(), 0u);
  EXPECT_EQ(rows.find(2), nullptr);
  EXPECT_EQ(rows.find(70000), nullptr);
}

// A transaction that SQLite rolls back by itself brings rows back without reporting them: every
// value kept by rowid goes, also one kept inside the transaction.
TEST(CatalogueDb, ARollbackDropsEveryKeptRowValue) {
  Database db = fresh();
  KeptContent& kept = kept_content(db);
  ASSERT_TRUE(db.execute_batch("CREATE TABLE m (id TEXT PRIMARY KEY, rating INTEGER); INSERT INTO m VALUES ('a', 1);"));
  KeptRows<std::string>& rows = kept.rows<std::string>("m");
  ASSERT_TRUE(db.execute("BEGIN"));
  ASSERT_TRUE(db.execute("UPDATE m SET rating = 2 WHERE id = 'a'"));
  rows.keep(1, "rating 2");
  kept.keep(std::make_shared<const int>(2), {{"m", {}}});
  // The conflict ends the whole transaction; the authorizer sees only an insert.
  ASSERT_FALSE(db.execute("INSERT OR ROLLBACK INTO m VALUES ('a', 3)"));
  EXPECT_EQ(rows.find(1), nullptr);
  EXPECT_EQ(kept.value<int>(), nullptr);
  auto rating = db.query("SELECT rating FROM m").value();
  ASSERT_TRUE(rating.next().value());
  EXPECT_EQ(rating.i64(0).value(), 1);
}

}  // namespace
}  // namespace ferrolanth
