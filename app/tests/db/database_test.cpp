/*
 * Exercises the Database wrapper over the catalogue's SQLite schema: the tables and indexes of a
 * fresh database, the constraints they enforce, and the exact error texts of execute, prepare and
 * query. Column reads convert nothing. A text read refuses an integer, an integer read refuses
 * text, real and NULL, and text reads check UTF-8 throughout. Queries opened with
 * StatementReuse::Keep keep their compiled statement yet must answer like a fresh compile. A
 * connection holding kept statements must still give back its memory when another Database is
 * moved in.
 */
#include "db/database.hpp"

#include <gtest/gtest.h>
#include <malloc.h>

#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/catalogue_db.hpp"

namespace ferrolanth {
namespace {

// Each test starts from its own empty catalogue database.
Database fresh() { return test::fresh_catalogue_db(); }

// Lists user objects of one type in creation order (rowid), leaving out SQLite's own sqlite_
// objects.
std::vector<std::string> names_of(Database& db, const char* type) {
  auto q = db.query("SELECT name FROM sqlite_master WHERE type = ?1 AND name NOT LIKE 'sqlite_%' ORDER BY rowid",
                    {type});
  EXPECT_TRUE(q) << q.error();
  std::vector<std::string> names;
  while (q->next().value()) names.push_back(q->text(0).value());
  return names;
}

// Turns a result into its error text, or "(accepted)" on success, so EXPECT_EQ prints what
// happened either way.
std::string error_of(std::expected<std::int64_t, std::string> r) { return r ? "(accepted)" : r.error(); }

// Inserts a photo row in which only id, original_hash and deleted_at vary between calls.
std::expected<std::int64_t, std::string> insert_media(Database& db, const char* id, const char* hash,
                                                      std::optional<std::int64_t> deleted_at) {
  return db.execute(
      "INSERT INTO media (id, category_id, album_id, kind, name, rating, mime, object_path, thumbnail_path, "
      "original_hash, size_bytes, favorite, imported_at, deleted_at) "
      "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14)",
      {id, "cat", std::nullopt, "photo", std::nullopt, 0, "image/png", "ab/cd", std::nullopt, hash, 10, false, 1,
       deleted_at});
}

// Tables and indexes must appear in the order the schema creates them. The first appended audit
// row gets id 1.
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

// append_audit numbers a new row one past the largest stored id, here 9 + 1 = 10, whatever gaps
// lie below it.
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

// The hash is unique only among rows without deleted_at. After m1 is marked deleted, m2 may take
// its hash, and m3, inserted already deleted, does not conflict. media.id stays unique regardless.
TEST(CatalogueDb, OnlyOneActiveMediaPerHash) {
  Database db = fresh();
  ASSERT_TRUE(insert_media(db, "m1", "h", std::nullopt));
  EXPECT_EQ(error_of(insert_media(db, "m2", "h", std::nullopt)), "UNIQUE constraint failed: media.original_hash");
  ASSERT_TRUE(db.execute("UPDATE media SET deleted_at = ?1 WHERE id = ?2", {5, "m1"}));
  EXPECT_TRUE(insert_media(db, "m2", "h", std::nullopt));
  EXPECT_TRUE(insert_media(db, "m3", "h", 6));
  EXPECT_EQ(error_of(insert_media(db, "m3", "other", std::nullopt)), "UNIQUE constraint failed: media.id");
}

// A type error names the storage class, the index and the column name, which for an unaliased
// expression is its SQL text. boolean reads the integer 2 as true. The CAST gives TEXT holding an
// invalid UTF-8 byte, which is a conversion error rather than a type error.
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
  // Index 6 is past the six columns 0 to 5, and the message has no name.
  EXPECT_EQ(q->text(6).error(), "Invalid column index: 6");
}

// execute runs one statement. Comments and whitespace after the semicolon are allowed, but a
// second statement is not. Parameter counts must match, and a statement that returns rows is
// refused. On success it returns the number of rows changed: 2 for this UPDATE over two tags.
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

// The prepared statement stays usable after a constraint error and after a wrong parameter count,
// and the table ends with three rows.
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
  // The explicit length of 15 keeps the embedded NUL, which the plain C-string constructor would
  // stop at. The text must come back byte for byte.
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
  // The invalid sequences start at offsets 8, 9, 12, 16 and 20, before, inside and after
  // eight-byte words, so every part of a word-at-a-time check is reached.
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
      // The same message column reads give for invalid UTF-8 in ColumnReadsConvertNothing.
      EXPECT_EQ(text.error(), "Conversion error from type Text at index: 0, invalid utf-8");
    }
  }
}

// A query that keeps its compiled statement answers, on every run, what compiling it afresh
// would: its own parameters, the rows of the moment, and after a change of the schema the
// compile error with its place in the SQL text.
TEST(CatalogueDb, AKeptQueryAnswersAsAFreshlyCompiledOne) {
  Database db = fresh();
  // Every call opens a kept query with the same SQL. An error comes back as a one-element list so
  // it can be compared like rows.
  const auto names = [&](std::string_view sql, std::initializer_list<Param> params) {
    std::vector<std::string> out;
    auto q = db.query(sql, params, StatementReuse::Keep);
    if (!q) return std::vector<std::string>{"error: " + q.error()};
    while (q->next().value()) out.push_back(q->text(0).value());
    return out;
  };
  const char* by_id = "SELECT name FROM tags WHERE id >= ?1 ORDER BY name";
  ASSERT_TRUE(db.execute("INSERT INTO tags (id, name) VALUES ('t1', 'a'), ('t2', 'b')"));
  EXPECT_EQ(names(by_id, {"t1"}), (std::vector<std::string>{"a", "b"}));
  // The kept statement must take the new parameter: this run sees t2, not the t1 of the previous
  // run.
  EXPECT_EQ(names(by_id, {"t2"}), (std::vector<std::string>{"b"}));
  ASSERT_TRUE(db.execute("INSERT INTO tags (id, name) VALUES ('t3', 'c')"));
  // A row inserted between runs must show up.
  EXPECT_EQ(names(by_id, {"t2"}), (std::vector<std::string>{"b", "c"}));
  {
    // The same text while a first Query still uses the kept statement.
    auto outer = db.query(by_id, {"t3"}, StatementReuse::Keep).value();
    ASSERT_TRUE(outer.next().value());
    // While outer is part-way through its rows, another query with the same text must give its own
    // full result, and outer must then continue where it stopped.
    EXPECT_EQ(names(by_id, {"t1"}), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(outer.text(0).value(), "c");
    EXPECT_FALSE(outer.next().value());
  }
  EXPECT_EQ(names(by_id, {"t1"}), (std::vector<std::string>{"a", "b", "c"}));

  // Renaming the column makes the SQL invalid. A fresh compile fails with an error naming its
  // offset, and the kept query must return that identical text.
  ASSERT_TRUE(db.execute_batch("ALTER TABLE tags RENAME COLUMN name TO label"));
  const auto fresh_error = db.query(by_id, {"t1"});
  ASSERT_FALSE(fresh_error);
  EXPECT_NE(fresh_error.error().find(" at offset "), std::string::npos) << fresh_error.error();
  EXPECT_EQ(names(by_id, {"t1"}), (std::vector<std::string>{"error: " + fresh_error.error()}));

  // A changing statement is run afresh every time, never kept.
  ASSERT_TRUE(db.execute("CREATE TABLE n (x INTEGER)"));
  for (int i = 0; i < 2; ++i) {
    auto inserted = db.query("INSERT INTO n (x) VALUES (?1) RETURNING x", {i}, StatementReuse::Keep).value();
    ASSERT_TRUE(inserted.next().value());
    EXPECT_EQ(inserted.i64(0).value(), i);
  }
  auto count = db.query("SELECT count(*) FROM n").value();
  ASSERT_TRUE(count.next().value());
  // Two rows show that both runs inserted.
  EXPECT_EQ(count.i64(0).value(), 2);
}

// A connection whose queries keep their statements closes when another connection is moved into
// its Database, as when it goes: the memory of its content is given back. (sqlite3_close leaves a
// connection open while any of its statements is not finalized.)
TEST(CatalogueDb, AConnectionWithKeptStatementsClosesWhenAnotherIsMovedIn) {
  // mallinfo2's uordblks is the number of heap bytes currently allocated.
  const auto in_use = [] { return mallinfo2().uordblks; };
  // 48 MiB of zeros per round, well above the margin allowed in the check below.
  constexpr std::size_t kContent = 48 * 1024 * 1024;
  const std::size_t before = in_use();
  Database db = fresh();
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(db.execute_batch("CREATE TABLE big (b BLOB); INSERT INTO big VALUES (zeroblob(" +
                                 std::to_string(kContent) + "))"));
    {
      // The Query ends at the closing brace, while the kept statement stays with the connection,
      // which is what the close must cope with.
      auto kept = db.query("SELECT length(b) FROM big", {}, StatementReuse::Keep).value();
      ASSERT_TRUE(kept.next().value());
      EXPECT_EQ(kept.i64(0).value(), static_cast<std::int64_t>(kContent));
    }
    db = fresh();
    // The margin is half the content, so a connection whose 48 MiB were not given back exceeds it
    // in that round.
    EXPECT_LT(in_use(), before + kContent / 2) << "round " << round;
  }
}

}  // namespace
}  // namespace ferrolanth
