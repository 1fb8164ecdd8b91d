#include "db/database.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ferrolanth {
namespace {

Database fresh() {
  auto db = open_catalogue_db();
  EXPECT_TRUE(db) << db.error();
  return std::move(*db);
}

std::vector<std::string> names_of(Database& db, const char* type) {
  auto q = db.query("SELECT name FROM sqlite_master WHERE type = ?1 AND name NOT LIKE 'sqlite_%' ORDER BY rowid",
                    {type});
  EXPECT_TRUE(q) << q.error();
  std::vector<std::string> names;
  while (q->next().value()) names.push_back(q->text(0).value());
  return names;
}

std::string error_of(std::expected<std::int64_t, std::string> r) { return r ? "(accepted)" : r.error(); }

std::expected<std::int64_t, std::string> insert_media(Database& db, const char* id, const char* hash,
                                                      std::optional<std::int64_t> deleted_at) {
  return db.execute(
      "INSERT INTO media (id, category_id, album_id, kind, name, rating, mime, object_path, thumbnail_path, "
      "original_hash, size_bytes, favorite, imported_at, deleted_at) "
      "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14)",
      {id, "cat", std::nullopt, "photo", std::nullopt, 0, "image/png", "ab/cd", std::nullopt, hash, 10, false, 1,
       deleted_at});
}

TEST(CatalogueDb, OpensWithTheSchemaAndNoRows) {
  Database db = fresh();
  EXPECT_EQ(names_of(db, "table"),
            (std::vector<std::string>{"categories", "albums", "tags", "media", "media_tags", "audit_log"}));
  EXPECT_EQ(names_of(db, "index"),
            (std::vector<std::string>{"idx_media_category", "idx_media_hash_active", "idx_media_listing_recent",
                                      "idx_media_listing_category", "idx_media_listing_kind",
                                      "idx_media_listing_favorite"}));
  ASSERT_TRUE(append_audit(db, 100, "unlock_success", std::nullopt));
  auto q = db.query("SELECT id, ts, event, detail FROM audit_log");
  ASSERT_TRUE(q->next().value());
  EXPECT_EQ(q->i64(0).value(), 1);
  EXPECT_EQ(q->i64(1).value(), 100);
  EXPECT_EQ(q->text(2).value(), "unlock_success");
  EXPECT_EQ(q->optional_text(3).value(), std::nullopt);
  EXPECT_FALSE(q->next().value());
}

TEST(CatalogueDb, AuditIdsContinueAfterTheGreatestStoredId) {
  Database db = fresh();
  ASSERT_TRUE(db.execute("INSERT INTO audit_log (id, ts, event, detail) VALUES (?1,?2,?3,?4)", {5, 1, "a", "x"}));
  ASSERT_TRUE(db.execute("INSERT INTO audit_log (id, ts, event, detail) VALUES (?1,?2,?3,?4)", {9, 1, "b", std::nullopt}));
  ASSERT_TRUE(append_audit(db, 2, "media_import", "photo"));
  auto q = db.query("SELECT id, detail FROM audit_log WHERE event = ?1", {"media_import"});
  ASSERT_TRUE(q->next().value());
  EXPECT_EQ(q->i64(0).value(), 10);
  EXPECT_EQ(q->optional_text(1).value(), "photo");
}

TEST(CatalogueDb, RefusesWhatTheSchemaForbids) {
  Database db = fresh();
  ASSERT_TRUE(db.execute("INSERT INTO tags (id, name) VALUES (?1, ?2)", {"t1", "sea"}));
  EXPECT_EQ(error_of(db.execute("INSERT INTO tags (id, name) VALUES (?1, ?2)", {"t2", "sea"})),
            "UNIQUE constraint failed: tags.name");
  ASSERT_TRUE(db.execute("INSERT INTO media_tags (media_id, tag_id) VALUES (?1, ?2)", {"m", "t1"}));
  EXPECT_EQ(error_of(db.execute("INSERT INTO media_tags (media_id, tag_id) VALUES (?1, ?2)", {"m", "t1"})),
            "UNIQUE constraint failed: media_tags.media_id, media_tags.tag_id");
  EXPECT_EQ(error_of(db.execute("INSERT INTO categories (id, name, confidentiality, created_at) VALUES (?1,?2,?3,?4)",
                                {"c", std::nullopt, "NORMAL", 1})),
            "NOT NULL constraint failed: categories.name");
}

TEST(CatalogueDb, OnlyOneActiveMediaPerHash) {
  Database db = fresh();
  ASSERT_TRUE(insert_media(db, "m1", "h", std::nullopt));
  EXPECT_EQ(error_of(insert_media(db, "m2", "h", std::nullopt)), "UNIQUE constraint failed: media.original_hash");
  ASSERT_TRUE(db.execute("UPDATE media SET deleted_at = ?1 WHERE id = ?2", {5, "m1"}));
  EXPECT_TRUE(insert_media(db, "m2", "h", std::nullopt));
  EXPECT_TRUE(insert_media(db, "m3", "h", 6));
  EXPECT_EQ(error_of(insert_media(db, "m3", "other", std::nullopt)), "UNIQUE constraint failed: media.id");
}

TEST(CatalogueDb, ColumnReadsConvertNothing) {
  Database db = fresh();
  auto q = db.query("SELECT 2, NULL, 'text', 1.5, CAST(x'ff' AS TEXT), x'00' AS raw");
  ASSERT_TRUE(q && q->next().value());
  EXPECT_EQ(q->boolean(0).value(), true);
  EXPECT_EQ(q->optional_i64(1).value(), std::nullopt);
  EXPECT_EQ(q->optional_text(1).value(), std::nullopt);
  EXPECT_EQ(q->i64(1).error(), "Invalid column type Null at index: 1, name: NULL");
  EXPECT_EQ(q->text(0).error(), "Invalid column type Integer at index: 0, name: 2");
  EXPECT_EQ(q->i64(2).error(), "Invalid column type Text at index: 2, name: 'text'");
  EXPECT_EQ(q->i64(3).error(), "Invalid column type Real at index: 3, name: 1.5");
  EXPECT_EQ(q->text(4).error(), "Conversion error from type Text at index: 4, invalid utf-8");
  EXPECT_EQ(q->text(5).error(), "Invalid column type Blob at index: 5, name: raw");
  EXPECT_EQ(q->text(6).error(), "Invalid column index: 6");
}

TEST(CatalogueDb, RunsExactlyOneStatementWithItsParameters) {
  Database db = fresh();
  EXPECT_EQ(error_of(db.execute("SELEC 1")), "near \"SELEC\": syntax error in SELEC 1 at offset 0");
  EXPECT_EQ(error_of(db.execute("DELETE FROM tags; DELETE FROM media")), "Multiple statements provided");
  EXPECT_TRUE(db.execute("DELETE FROM tags; -- done\n /* really */ "));
  EXPECT_EQ(error_of(db.execute("DELETE FROM tags WHERE id = ?1", {"a", "b"})),
            "Wrong number of parameters passed to query. Got 2, needed 1");
  EXPECT_EQ(error_of(db.execute("SELECT 1")), "Execute returned results - did you mean to call query?");
  EXPECT_EQ(error_of(db.execute("DELETE FROM nowhere")), "no such table: nowhere");
  ASSERT_TRUE(db.execute("INSERT INTO tags (id, name) VALUES (?1, ?2)", {"t1", "a"}));
  ASSERT_TRUE(db.execute("INSERT INTO tags (id, name) VALUES (?1, ?2)", {"t2", "b"}));
  EXPECT_EQ(db.execute("UPDATE tags SET name = name || ?1", {"!"}).value(), 2);
}

TEST(CatalogueDb, APreparedStatementRunsManyTimes) {
  Database db = fresh();
  auto insert = db.prepare("INSERT INTO tags (id, name) VALUES (?1, ?2)");
  ASSERT_TRUE(insert) << insert.error();
  EXPECT_EQ(insert->execute({"t1", "a"}).value(), 1);
  EXPECT_EQ(insert->execute({"t2", "b"}).value(), 1);
  EXPECT_EQ(error_of(insert->execute({"t3", "a"})), "UNIQUE constraint failed: tags.name");
  EXPECT_EQ(error_of(insert->execute({"t3"})), "Wrong number of parameters passed to query. Got 1, needed 2");
  EXPECT_EQ(insert->execute({"t3", "c"}).value(), 1);
  auto q = db.query("SELECT count(*) FROM tags");
  ASSERT_TRUE(q->next().value());
  EXPECT_EQ(q->i64(0).value(), 3);
}

TEST(CatalogueDb, BindsTextsWithQuotesNulAndNonAscii) {
  Database db = fresh();
  const std::string awkward("it's \"q\" \\ \0 \xc3\xa9", 15);
  ASSERT_TRUE(db.execute("INSERT INTO tags (id, name) VALUES (?1, ?2)", {"t", awkward}));
  auto q = db.query("SELECT name FROM tags WHERE id = ?1", {"t"});
  ASSERT_TRUE(q->next().value());
  EXPECT_EQ(q->text(0).value(), awkward);
}

// Texts are checked whole, also where they are read eight ASCII bytes at a time.
TEST(CatalogueDb, TextReadsRefuseInvalidUtf8AnywhereInTheText) {
  struct Case {
    std::string text;
    bool valid;
  };
  const std::string ascii = "0123456789abcdefghij";  // longer than two words
  const Case cases[] = {
      {"", true},
      {ascii, true},
      {ascii + "\xc3\xa9", true},
      {"\xc3\xa9" + ascii, true},
      {ascii.substr(0, 8) + "\xf0\x9f\x93\xb7" + ascii.substr(0, 9), true},
      {ascii + "\xff", false},
      {ascii.substr(0, 16) + "\xc3", false},           // cut after its lead byte, at the end
      {ascii.substr(0, 8) + "\xc3(" + ascii, false},   // a lead byte followed by ASCII
      {ascii.substr(0, 9) + "\xc0\xaf", false},       // overlong
      {ascii.substr(0, 12) + "\xed\xa0\x80", false},  // a surrogate
      {ascii + "\xf4\x90\x80\x80", false},          // past U+10FFFF
  };
  Database db = fresh();
  for (const Case& c : cases) {
    auto q = db.query("SELECT ?1", {c.text});
    ASSERT_TRUE(q && q->next().value());
    const auto text = q->text_view(0);
    EXPECT_EQ(text.has_value(), c.valid) << testing::PrintToString(c.text);
    if (c.valid) {
      EXPECT_EQ(*text, c.text);
    } else {
      EXPECT_EQ(text.error(), "Conversion error from type Text at index: 0, invalid utf-8");
    }
  }
}

// A query that keeps its compiled statement answers, on every run, what compiling it afresh
// would: its own parameters, the rows of the moment, and after a change of the schema the
// compile error with its place in the SQL text.
TEST(CatalogueDb, AKeptQueryAnswersAsAFreshlyCompiledOne) {
  Database db = fresh();
  const auto names = [&](std::string_view sql, std::initializer_list<Param> params) {
    std::vector<std::string> out;
    auto q = db.query(sql, params, StatementReuse::keep);
    if (!q) return std::vector<std::string>{"error: " + q.error()};
    while (q->next().value()) out.push_back(q->text(0).value());
    return out;
  };
  const char* by_id = "SELECT name FROM tags WHERE id >= ?1 ORDER BY name";
  ASSERT_TRUE(db.execute("INSERT INTO tags (id, name) VALUES ('t1', 'a'), ('t2', 'b')"));
  EXPECT_EQ(names(by_id, {"t1"}), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(names(by_id, {"t2"}), (std::vector<std::string>{"b"}));
  ASSERT_TRUE(db.execute("INSERT INTO tags (id, name) VALUES ('t3', 'c')"));
  EXPECT_EQ(names(by_id, {"t2"}), (std::vector<std::string>{"b", "c"}));
  {
    // The same text while a first Query still uses the kept statement.
    auto outer = db.query(by_id, {"t3"}, StatementReuse::keep).value();
    ASSERT_TRUE(outer.next().value());
    EXPECT_EQ(names(by_id, {"t1"}), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(outer.text(0).value(), "c");
    EXPECT_FALSE(outer.next().value());
  }
  EXPECT_EQ(names(by_id, {"t1"}), (std::vector<std::string>{"a", "b", "c"}));

  ASSERT_TRUE(db.execute_batch("ALTER TABLE tags RENAME COLUMN name TO label"));
  const auto fresh_error = db.query(by_id, {"t1"});
  ASSERT_FALSE(fresh_error);
  EXPECT_NE(fresh_error.error().find(" at offset "), std::string::npos) << fresh_error.error();
  EXPECT_EQ(names(by_id, {"t1"}), (std::vector<std::string>{"error: " + fresh_error.error()}));

  // A changing statement is run afresh every time, never kept.
  ASSERT_TRUE(db.execute("CREATE TABLE n (x INTEGER)"));
  for (int i = 0; i < 2; ++i) {
    auto inserted = db.query("INSERT INTO n (x) VALUES (?1) RETURNING x", {i}, StatementReuse::keep).value();
    ASSERT_TRUE(inserted.next().value());
    EXPECT_EQ(inserted.i64(0).value(), i);
  }
  auto count = db.query("SELECT count(*) FROM n").value();
  ASSERT_TRUE(count.next().value());
  EXPECT_EQ(count.i64(0).value(), 2);
}

// A kept value stands for the content it was derived from: reads keep it, and every way of running
// a statement that may change that content drops it, a writing query at its steps too.
TEST(CatalogueDb, AKeptValueGoesWithTheNextStatementThatMayChangeItsTable) {
  Database db = fresh();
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
    db.keep_value(std::make_shared<const int>(42), {{"n", {}}});
    ASSERT_NE(db.kept_value<int>(), nullptr);
    c.run();
    const auto kept = db.kept_value<int>();
    EXPECT_EQ(kept == nullptr, c.drops);
    if (kept) {
      EXPECT_EQ(*kept, 42);
    }
    // Values of other types are not mistaken for it.
    EXPECT_EQ(db.kept_value<long>(), nullptr);
  }
}

// A value derived from some columns of a table and from another table whole goes with every
// statement that may add or remove their rows or change those columns or the rowid, and stays
// through changes of other columns and other tables.
TEST(CatalogueDb, AKeptValueStaysThroughChangesOfWhatItWasNotDerivedFrom) {
  Database db = fresh();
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
    db.keep_value(std::make_shared<const int>(7), {{"m", {"id"}}, {"links", {}}});
    ASSERT_TRUE(db.execute(c.sql)) << c.sql;
    EXPECT_EQ(db.kept_value<int>() == nullptr, c.drops);
  }
  // A writing query drops it at its first step, not when it compiles.
  db.keep_value(std::make_shared<const int>(7), {{"m", {"id"}}});
  auto writing = db.query("UPDATE m SET id = id || '!' RETURNING id").value();
  EXPECT_NE(db.kept_value<int>(), nullptr);
  ASSERT_TRUE(writing.next().value());
  EXPECT_EQ(db.kept_value<int>(), nullptr);
}

// Values kept by rowid: a statement drops the values of the rows it inserts, updates or deletes,
// whatever columns it changes, and leaves the other rows' values and other tables' values in place.
// A row that goes without SQLite reporting it (a table emptied at once) leaves no value for the
// next row that takes its rowid.
TEST(CatalogueDb, AKeptRowValueGoesWithAChangeOfItsRowAlone) {
  Database db = fresh();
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
    KeptRows<std::string>& rows = db.kept_rows<std::string>("m");
    KeptRows<std::string>& others = db.kept_rows<std::string>("other");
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
    EXPECT_EQ(db.kept_rows<int>("m").size(), 0u);

    auto added = db.query("INSERT INTO m (id, rating) VALUES ('new', 0) RETURNING rowid").value();
    ASSERT_TRUE(added.next().value());
    EXPECT_EQ(rows.find(added.i64(0).value()), nullptr);
  }
}

// Any rowid may have a value, in any order: far ones first, then enough near ones that the far
// ones come within the places of the near ones.
TEST(CatalogueDb, KeptRowValuesAnswerForAnyRowid) {
  Database db = fresh();
  KeptRows<std::string>& rows = db.kept_rows<std::string>("media");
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
  ASSERT_TRUE(db.execute_batch("CREATE TABLE m (id TEXT PRIMARY KEY, rating INTEGER); INSERT INTO m VALUES ('a', 1);"));
  KeptRows<std::string>& rows = db.kept_rows<std::string>("m");
  ASSERT_TRUE(db.execute("BEGIN"));
  ASSERT_TRUE(db.execute("UPDATE m SET rating = 2 WHERE id = 'a'"));
  rows.keep(1, "rating 2");
  db.keep_value(std::make_shared<const int>(2), {{"m", {}}});
  // The conflict ends the whole transaction; the authorizer sees only an insert.
  ASSERT_FALSE(db.execute("INSERT OR ROLLBACK INTO m VALUES ('a', 3)"));
  EXPECT_EQ(rows.find(1), nullptr);
  EXPECT_EQ(db.kept_value<int>(), nullptr);
  auto rating = db.query("SELECT rating FROM m").value();
  ASSERT_TRUE(rating.next().value());
  EXPECT_EQ(rating.i64(0).value(), 1);
}

}  // namespace
}  // namespace ferrolanth
