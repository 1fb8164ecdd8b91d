#include "db/kept.hpp"

#include <gtest/gtest.h>

#include <functional>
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
      {"a kept query", [&] { ASSERT_TRUE(db.query("SELECT x FROM n", {}, StatementReuse::Keep).value().next()); },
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

// A transaction that SQLite rolls back by itself brings rows back without reporting them: every
// kept value goes, also one kept inside the transaction.
TEST(CatalogueDb, ARollbackDropsEveryKeptValue) {
  Database db = fresh();
  KeptContent& kept = kept_content(db);
  ASSERT_TRUE(db.execute_batch("CREATE TABLE m (id TEXT PRIMARY KEY, rating INTEGER); INSERT INTO m VALUES ('a', 1);"));
  ASSERT_TRUE(db.execute("BEGIN"));
  ASSERT_TRUE(db.execute("UPDATE m SET rating = 2 WHERE id = 'a'"));
  kept.keep(std::make_shared<const int>(2), {{"m", {}}});
  // A value of a table that the statement does not touch goes too: only the rollback tells of it.
  kept.keep(std::make_shared<const long>(2), {{"other", {}}});
  // The conflict ends the whole transaction; the authorizer sees only an insert.
  ASSERT_FALSE(db.execute("INSERT OR ROLLBACK INTO m VALUES ('a', 3)"));
  EXPECT_EQ(kept.value<int>(), nullptr);
  EXPECT_EQ(kept.value<long>(), nullptr);
  auto rating = db.query("SELECT rating FROM m").value();
  ASSERT_TRUE(rating.next().value());
  EXPECT_EQ(rating.i64(0).value(), 1);
}

}  // namespace
}  // namespace ferrolanth
