#include <gtest/gtest.h>

#include "catcmds/outcome.hpp"
#include "catcmds/unlocked_vault.hpp"
#include "lib/catalogue_commands.hpp"

namespace ferrolanth {
namespace {

using test::error_of;
using test::value_of;

std::vector<std::string> ids_of(const std::vector<MediaWithTags>& list) {
  std::vector<std::string> ids;
  for (const auto& item : list) ids.push_back(item.media.id);
  return ids;
}

using Ids = std::vector<std::string>;

// A small collection: two categories, photos and videos, favourites, one of each in the trash,
// imported in an order that differs from the order of insertion.
class MediaListing : public testing::Test {
 protected:
  void SetUp() override {
    add("p1", "c1", 30, "photo", false);
    add("v1", "c1", 10, "video", true);
    add("p2", "c1", 50, "photo", true);
    add("p3", "c2", 40, "photo", false);
    add("v2", "c2", 20, "video", false);
    add("tp", "c1", 60, "photo", true, 61);  // trashed photo, favourite
    add("tv", "c2", 70, "video", false, 71);
  }

  void add(const std::string& id, const std::string& category, std::int64_t imported_at, const std::string& kind,
           bool favorite, std::optional<std::int64_t> deleted_at = std::nullopt) {
    MediaRow m = test::media(id, category, imported_at, kind);
    m.favorite = favorite;
    m.deleted_at = deleted_at;
    vault.add_media(m);
  }

  test::UnlockedVault vault;
};

TEST_F(MediaListing, ListsOneCategoryNewestImportFirstWithoutTheTrash) {
  EXPECT_EQ(ids_of(value_of(media_list(vault.state, "c1"))), (Ids{"p2", "p1", "v1"}));
  EXPECT_EQ(ids_of(value_of(media_list(vault.state, "c2"))), (Ids{"p3", "v2"}));
  EXPECT_TRUE(value_of(media_list(vault.state, "nobody")).empty());
  EXPECT_FALSE(vault.has_snapshot());  // listings never save
}

TEST_F(MediaListing, LeavesOutTheMediaOfSubCategories) {
  vault.add_category("c1", 1);
  vault.add_category("child", 2, "c1");
  add("k1", "child", 99, "photo", false);
  EXPECT_EQ(ids_of(value_of(media_list(vault.state, "c1"))), (Ids{"p2", "p1", "v1"}));
}

struct FilterCase {
  const char* filter;
  Ids ids;
};

class MediaListFiltered : public MediaListing, public testing::WithParamInterface<FilterCase> {};

TEST_P(MediaListFiltered, AnswersTheViewNewestImportFirstWithoutTheTrash) {
  EXPECT_EQ(ids_of(value_of(media_list_filtered(vault.state, GetParam().filter))), GetParam().ids);
}

INSTANTIATE_TEST_SUITE_P(Views, MediaListFiltered,
                         testing::Values(FilterCase{"recent", {"p2", "p3", "p1", "v2", "v1"}},
                                         FilterCase{"photos", {"p2", "p3", "p1"}},
                                         FilterCase{"videos", {"v2", "v1"}},
                                         FilterCase{"favorites", {"p2", "v1"}}),
                         [](const auto& info) { return std::string(info.param.filter); });

class MediaListUnknownFilter : public MediaListing, public testing::WithParamInterface<const char*> {};

TEST_P(MediaListUnknownFilter, AnswersFiltreInconnu) {
  EXPECT_EQ(error_of(media_list_filtered(vault.state, GetParam())), "filtre inconnu");
}

INSTANTIATE_TEST_SUITE_P(Words, MediaListUnknownFilter,
                         testing::Values("", "Recent", "RECENT", "photo", "video", "favorite", "favourites",
                                         " recent", "recent ", "all", "trash"));

TEST(MediaListFilteredRecent, AnswersOnlyTheSixtyNewest) {
  test::UnlockedVault vault;
  for (int i = 1; i <= 61; ++i) vault.add_media(test::media("m" + std::to_string(i), "c", i, i % 2 ? "photo" : "video"));
  const auto recent = value_of(media_list_filtered(vault.state, "recent"));
  ASSERT_EQ(recent.size(), 60u);
  EXPECT_EQ(recent.front().media.id, "m61");
  EXPECT_EQ(recent.back().media.id, "m2");
  // The other views have no limit.
  EXPECT_EQ(value_of(media_list_filtered(vault.state, "photos")).size(), 31u);
  EXPECT_EQ(value_of(media_list(vault.state, "c")).size(), 61u);
}

TEST(MediaListingRows, ReadsEveryFieldAndTheNonesOfARow) {
  test::UnlockedVault vault;
  MediaRow full = test::media("full", "c", 5, "video");
  full.album_id = "a1";
  full.name = "Plage";
  full.rating = 4;
  full.thumbnail_path = "th/full";
  full.size_bytes = 9007199254740993;
  full.favorite = true;
  vault.add_media(full);
  MediaRow bare = test::media("bare", "c", 4);
  vault.add_media(bare);

  const auto list = value_of(media_list(vault.state, "c"));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], (MediaWithTags{full, {}}));
  EXPECT_EQ(list[1], (MediaWithTags{bare, {}}));
  EXPECT_EQ(list[1].media.name, std::nullopt);
  EXPECT_EQ(list[1].media.album_id, std::nullopt);
  EXPECT_EQ(list[1].media.thumbnail_path, std::nullopt);
}

TEST(MediaListingRows, ReadsAnyNonZeroFavoriteAsTrueAndListsItUnderFavoritesOnlyWhenOne) {
  test::UnlockedVault vault;
  vault.add_media(test::media("m1", "c", 1));
  vault.exec("UPDATE media SET favorite = 2");
  EXPECT_TRUE(value_of(media_list(vault.state, "c")).at(0).media.favorite);
  EXPECT_TRUE(value_of(media_list_filtered(vault.state, "favorites")).empty());
}

TEST(MediaListingRows, GivesEachMediaItsTagsByNameInByteOrder) {
  test::UnlockedVault vault;
  vault.add_media(test::media("m1", "c", 2));
  vault.add_media(test::media("m2", "c", 1));
  vault.add_tag("t-b", "beach");
  vault.add_tag("t-B", "Beach");
  vault.add_tag("t-a", "alps");
  vault.add_tag("t-e", "\u00e9t\u00e9");
  for (const char* tag : {"t-b", "t-e", "t-B", "t-a"}) vault.link("m1", tag);
  vault.link("m1", "t-gone");  // a link to a tag that does not exist is left out
  vault.link("other", "t-a");

  const auto list = value_of(media_list_filtered(vault.state, "recent"));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].tags, (std::vector<TagRow>{{"t-B", "Beach"}, {"t-a", "alps"}, {"t-b", "beach"},
                                               {"t-e", "\u00e9t\u00e9"}}));
  EXPECT_TRUE(list[1].tags.empty());
}

TEST(MediaListingRows, AnswersOnlyTheErrorWhenARowCannotBeRead) {
  test::UnlockedVault vault;
  vault.add_media(test::media("good", "c", 2));
  vault.add_media(test::media("bad", "c", 1));
  vault.exec("UPDATE media SET rating = 'many' WHERE id = 'bad'");
  EXPECT_EQ(error_of(media_list(vault.state, "c")), "Invalid column type Text at index: 5, name: rating");
  EXPECT_EQ(error_of(media_list_filtered(vault.state, "recent")), "Invalid column type Text at index: 5, name: rating");
}

TEST(MediaListingRows, AnswersOnlyTheErrorWhenTheTagsCannotBeRead) {
  test::UnlockedVault vault;
  vault.add_media(test::media("m1", "c", 1));
  vault.exec("DROP TABLE media_tags");
  EXPECT_EQ(error_of(media_list(vault.state, "c")), "no such table: media_tags");
}

}  // namespace
}  // namespace ferrolanth
