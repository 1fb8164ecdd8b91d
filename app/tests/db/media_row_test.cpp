#include "db/media_row.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/media_row_sql.hpp"
#include "support/catalogue_db.hpp"
#include "support/media_rows.hpp"

namespace ferrolanth {
namespace {

using test::bare_media_row;
using test::full_media_row;

TEST(MediaRowDescription, NamesTheSchemasColumnsInOrderWithTheirKinds) {
  Database db = test::fresh_catalogue_db();
  // The primary key is never NULL, though SQLite does not mark it so.
  auto q = db.query("SELECT name, type, \"notnull\" OR pk FROM pragma_table_info('media') ORDER BY cid");
  ASSERT_TRUE(q) << q.error();
  std::vector<std::string> names, kinds;
  while (q->next().value()) {
    names.push_back(q->text(0).value());
    kinds.push_back(q->text(1).value() + (q->i64(2).value() ? "" : " NULL"));
  }
  EXPECT_EQ(names, std::vector<std::string>(kMediaColumnNames.begin(), kMediaColumnNames.end()));

  // The member's type says what the schema stores: a text or an integer, NULL only when optional.
  std::vector<std::string> described;
  MediaRow row;
  for_each_media_column(row, [&]<class Value>(std::string_view, const Value&) {
    if constexpr (std::is_same_v<Value, std::string>) described.push_back("TEXT");
    if constexpr (std::is_same_v<Value, std::optional<std::string>>) described.push_back("TEXT NULL");
    if constexpr (std::is_same_v<Value, std::int64_t> || std::is_same_v<Value, bool>) described.push_back("INTEGER");
    if constexpr (std::is_same_v<Value, std::optional<std::int64_t>>) described.push_back("INTEGER NULL");
  });
  EXPECT_EQ(kinds, described);
}

TEST(MediaRowDescription, ARowInsertedComesBackWholeAsARowAndAsAView) {
  Database db = test::fresh_catalogue_db();
  const MediaRow row = full_media_row();
  ASSERT_TRUE(db.execute(kMediaInsertSql, media_params(row)));
  const MediaRow bare = bare_media_row();
  ASSERT_TRUE(db.execute(kMediaInsertSql, media_params(MediaRowView(bare))));

  auto q = db.query("SELECT " + std::string(kMediaColumns) + " FROM media ORDER BY rowid");
  ASSERT_TRUE(q) << q.error();
  for (const MediaRow& expected : {row, bare}) {
    ASSERT_TRUE(q->next().value());
    MediaRow read = full_media_row();  // filled over the values of another row
    ASSERT_TRUE(read_media_columns(*q, read));
    EXPECT_EQ(read, expected);
    MediaRowView view;
    ASSERT_TRUE(read_media_columns(*q, view));
    EXPECT_EQ(view.to_row(), expected);
    EXPECT_EQ(MediaRowView(expected).to_row(), expected);
  }
}

TEST(MediaRowDescription, AColumnOfAnotherTypeStopsTheRead) {
  Database db = test::fresh_catalogue_db();
  ASSERT_TRUE(db.execute(kMediaInsertSql, media_params(full_media_row())));
  // The rating comes back as a text in the sixth place.
  auto q = db.query(
      "SELECT id, category_id, album_id, kind, name, 'four', mime, object_path, thumbnail_path, original_hash, "
      "size_bytes, favorite, imported_at, deleted_at FROM media");
  ASSERT_TRUE(q) << q.error();
  ASSERT_TRUE(q->next().value());
  MediaRow read;
  const auto outcome = read_media_columns(*q, read);
  ASSERT_FALSE(outcome);
  EXPECT_FALSE(outcome.error().empty());
  EXPECT_EQ(read.name, full_media_row().name);  // the columns before it were read
  EXPECT_TRUE(read.mime == default_mime());  // and none after it
}

}  // namespace
}  // namespace ferrolanth
