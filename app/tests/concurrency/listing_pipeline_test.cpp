// A listing of many media is read on one thread and written on another, handing rows over in
// batches: the answer is the one of reading every row and asking its tags after it, whether the
// links come from memory or media by media (the ThreadSanitizer build of this program must stay
// silent).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catcmds/outcome.hpp"
#include "catcmds/unlocked_vault.hpp"
#include "lib/catalogue_commands.hpp"
#include "lib/media_listing.hpp"

namespace ferrolanth {
namespace {

using test::value_of;

// `count` media of one category, two in three tagged, imported in order.
void add_collection(test::UnlockedVault& vault, int count) {
  for (int t = 0; t < 5; ++t) vault.add_tag("t" + std::to_string(t), "tag " + std::to_string(4 - t));
  vault.exec(
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ?1 - 1) "
      "INSERT INTO media (id, category_id, kind, name, object_path, original_hash, size_bytes, favorite, "
      "imported_at) SELECT 'm' || i, 'c', 'photo', 'nom ' || i, 'o' || i, 'h' || i, i, 0, i FROM n",
      {count});
  vault.exec(
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ?1 - 1) "
      "INSERT INTO media_tags (media_id, tag_id) SELECT 'm' || i, 't' || (i % 5) FROM n WHERE i % 3 != 0 "
      "UNION ALL SELECT 'm' || i, 't' || ((i + 2) % 5) FROM n WHERE i % 3 = 1",
      {count});
}

void expect_each_row_with_its_tags(test::UnlockedVault& vault, const std::vector<MediaWithTags>& list, int count) {
  ASSERT_EQ(list.size(), static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string id = "m" + std::to_string(count - 1 - static_cast<int>(i));
    ASSERT_EQ(list[i].media.id, id);
    ASSERT_EQ(list[i].tags, vault.with_db([&](Database& db) { return tags_for_media(db, id).value(); })) << id;
  }
}

TEST(ListingPipeline, AnswersEveryRowWithItsTagsInOrder) {
  constexpr int kCount = static_cast<int>(kListingRowsForTwoThreads) + 1000;
  for (const bool by_media : {false, true}) {
    SCOPED_TRACE(by_media ? "tags media by media" : "links in memory");
    test::UnlockedVault vault;
    add_collection(vault, kCount);
    // A value that the program never writes, in a tag of no media, leaves the links out of memory.
    if (by_media) vault.exec("INSERT INTO tags (id, name) VALUES ('t-free', CAST('x' AS BLOB))");
    for (int round = 0; round < 3; ++round) {
      // The third round reads every media again, after a change of each.
      if (round == 2) vault.exec("UPDATE media SET name = name");
      const auto list = value_of(media_list(vault.state, "c"));
      expect_each_row_with_its_tags(vault, list, kCount);
      EXPECT_EQ(value_of(media_list_json(vault.state, "c")).text, to_ascii_json(list));
      EXPECT_EQ(value_of(media_list_filtered_json(vault.state, "photos")).text, to_ascii_json(list));
    }
  }
}

TEST(ListingPipeline, AFailingRowAnswersAloneAndTheNextListingRunsAgain) {
  test::UnlockedVault vault;
  constexpr int kCount = static_cast<int>(kListingRowsForTwoThreads) + 1000;
  add_collection(vault, kCount);
  vault.exec("UPDATE media SET rating = 'many' WHERE id = 'm700'");
  for (int round = 0; round < 3; ++round)
    EXPECT_EQ(test::error_of(media_list_json(vault.state, "c")), "Invalid column type Text at index: 5, name: rating");
  vault.exec("UPDATE media SET rating = 0 WHERE id = 'm700'");
  expect_each_row_with_its_tags(vault, value_of(media_list(vault.state, "c")), kCount);
}

}  // namespace
}  // namespace ferrolanth
