/*
 * Tests media_set_rating, media_set_favorite, media_rename and media_soft_delete against one
 * media, m1. Each test compares the live row with the row read back from the saved snapshot. Input
 * that a command refuses must leave both unchanged and write no snapshot. The last tests show that
 * the commands neither check that an id exists nor check whether the media is in the trash.
 */
#include <gtest/gtest.h>

#include "catcmds/outcome.hpp"
#include "catcmds/unlocked_vault.hpp"
#include "common/clock.hpp"
#include "lib/catalogue_commands.hpp"

namespace ferrolanth {
namespace {

using test::error_of;
using test::value_of;

// Each test starts with m1 in category c1, imported at 1, through the fixture's own UnlockedVault.
class MediaEditing : public testing::Test {
 protected:
  void SetUp() override { vault.add_media(test::media("m1", "c1", 1)); }

  // Reads m1 from the snapshot on disk, not from the live database, so it shows what was saved; it
  // throws if m1 is not there.
  MediaRow saved_m1() const {
    const auto row = test::find_by_id(vault.saved().media, "m1");
    if (!row) throw std::runtime_error("m1 not saved");
    return *row;
  }

  test::UnlockedVault vault;
};

// ---- media_set_rating ----

struct RatingCase {
  std::int64_t rating;
  bool valid;
};

class MediaSetRating : public MediaEditing, public testing::WithParamInterface<RatingCase> {};

// The range 0 to 5 is checked before any write. A refused value leaves the default rating of 0 and
// no snapshot.
TEST_P(MediaSetRating, StoresZeroToFiveAndRefusesTheRest) {
  const auto outcome = media_set_rating(vault.state, "m1", GetParam().rating);
  if (GetParam().valid) {
    ASSERT_EQ(error_of(outcome), "(ok)");
    EXPECT_EQ(saved_m1().rating, GetParam().rating);
  } else {
    EXPECT_EQ(error_of(outcome), "la note doit être comprise entre 0 et 5");
    EXPECT_EQ(vault.current().media.at(0).rating, 0);
    EXPECT_FALSE(vault.has_snapshot());
  }
}

// INT64_MAX and INT64_MIN check that both ends of the 64-bit range are refused.
INSTANTIATE_TEST_SUITE_P(Ratings, MediaSetRating,
                         testing::Values(RatingCase{0, true}, RatingCase{3, true}, RatingCase{5, true},
                                         RatingCase{6, false}, RatingCase{-1, false},
                                         RatingCase{INT64_MAX, false}, RatingCase{INT64_MIN, false}));

// ---- media_set_favorite ----

TEST_F(MediaEditing, FavoriteTrueThenFalseLeavesZeroAndLeavesTheFavoritesView) {
  // The flag is stored as the integer 1 or 0. The favorites view selects on that column, so it
  // shows m1 only while the flag is set.
  ASSERT_EQ(error_of(media_set_favorite(vault.state, "m1", true)), "(ok)");
  EXPECT_TRUE(saved_m1().favorite);
  EXPECT_EQ(vault.scalar("SELECT favorite FROM media"), 1);
  EXPECT_EQ(value_of(media_list_filtered(vault.state, "favorites")).size(), 1u);

  ASSERT_EQ(error_of(media_set_favorite(vault.state, "m1", false)), "(ok)");
  EXPECT_FALSE(saved_m1().favorite);
  EXPECT_EQ(vault.scalar("SELECT favorite FROM media"), 0);
  EXPECT_TRUE(value_of(media_list_filtered(vault.state, "favorites")).empty());
}

// ---- media_rename ----

struct MediaRenameCase {
  const char* label;
  std::string name;
  std::optional<std::string> stored;
};

class MediaRename : public MediaEditing, public testing::WithParamInterface<MediaRenameCase> {};

// A name that is blank after trimming is stored as no name (None) instead of being refused, unlike
// category_rename.
TEST_P(MediaRename, StoresTheTrimmedNameOrNoneWhenBlank) {
  vault.exec("UPDATE media SET name = 'before'");
  ASSERT_EQ(error_of(media_rename(vault.state, "m1", GetParam().name)), "(ok)");
  EXPECT_EQ(saved_m1().name, GetParam().stored);
}

INSTANTIATE_TEST_SUITE_P(
    Names, MediaRename,
    testing::Values(MediaRenameCase{"plain", "Plage", "Plage"},
                    MediaRenameCase{"spaces_around", "  Plage  ", "Plage"},
                    MediaRenameCase{"unicode_spaces_around", "\u00A0\u3000Plage d\u2019\u00e9t\u00e9\u202F",
                                    "Plage d\u2019\u00e9t\u00e9"},
                    MediaRenameCase{"empty", "", std::nullopt},
                    MediaRenameCase{"spaces_only", "    ", std::nullopt},
                    MediaRenameCase{"unicode_spaces_only", "\u2000\u2029\r\n", std::nullopt}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- media_soft_delete ----

TEST_F(MediaEditing, SoftDeleteStampsTheTimeAuditsAndHidesTheMedia) {
  // deleted_at must fall between the two clock readings. Once it is set, the media no longer
  // appears in the category listing or in the "recent" view.
  const std::int64_t before = unix_now();
  ASSERT_EQ(error_of(media_soft_delete(vault.state, "m1")), "(ok)");
  const std::int64_t after = unix_now();
  const auto saved = vault.saved();
  ASSERT_TRUE(saved.media.at(0).deleted_at);
  EXPECT_GE(*saved.media.at(0).deleted_at, before);
  EXPECT_LE(*saved.media.at(0).deleted_at, after);
  EXPECT_EQ(test::audit_events(saved), (test::Events{{"media_trashed", std::nullopt}}));
  EXPECT_TRUE(value_of(media_list(vault.state, "c1")).empty());
  EXPECT_TRUE(value_of(media_list_filtered(vault.state, "recent")).empty());
}

TEST_F(MediaEditing, SoftDeleteOfATrashedMediaReplacesItsTimeAndAuditsAgain) {
  // A media already in the trash gets a new time, later than 5, and a second media_trashed audit
  // row.
  vault.exec("UPDATE media SET deleted_at = 5");
  ASSERT_EQ(error_of(media_soft_delete(vault.state, "m1")), "(ok)");
  const auto saved = vault.saved();
  EXPECT_GT(saved.media.at(0).deleted_at.value(), 5);
  EXPECT_EQ(test::audit_events(saved), (test::Events{{"media_trashed", std::nullopt}}));
}

TEST_F(MediaEditing, SoftDeleteKeepsTheMediaTrashedWhenTheAuditRowFails) {
  // The deleted_at update runs before the audit insert and stays applied when the insert fails;
  // nothing is saved.
  vault.exec("DROP TABLE audit_log");
  EXPECT_EQ(error_of(media_soft_delete(vault.state, "m1")), "no such table: audit_log");
  EXPECT_GT(vault.scalar("SELECT deleted_at FROM media"), 0);
  EXPECT_FALSE(vault.has_snapshot());
}

// ---- all four ----

TEST_F(MediaEditing, ChangesOfATrashedMediaSucceed) {
  // Rating, favourite and name changes apply to a trashed media and leave its deleted_at of 5 as
  // it was.
  vault.exec("UPDATE media SET deleted_at = 5");
  ASSERT_EQ(error_of(media_set_rating(vault.state, "m1", 2)), "(ok)");
  ASSERT_EQ(error_of(media_set_favorite(vault.state, "m1", true)), "(ok)");
  ASSERT_EQ(error_of(media_rename(vault.state, "m1", "x")), "(ok)");
  const MediaRow row = saved_m1();
  EXPECT_EQ(row.rating, 2);
  EXPECT_TRUE(row.favorite);
  EXPECT_EQ(row.name, "x");
  EXPECT_EQ(row.deleted_at, 5);
}

// An id that names no media still succeeds for each command.
TEST_F(MediaEditing, AnIdThatNamesNoMediaSucceedsAndSaves) {
  const std::function<std::string()> commands[] = {
      [&] { return error_of(media_set_rating(vault.state, "nobody", 1)); },
      [&] { return error_of(media_set_favorite(vault.state, "nobody", true)); },
      [&] { return error_of(media_rename(vault.state, "nobody", "n")); },
      [&] { return error_of(media_soft_delete(vault.state, "nobody")); },
  };
  for (const auto& command : commands) {
    // The snapshot is removed before each command, so has_snapshot() shows that this particular
    // command saved.
    std::filesystem::remove(vault.folder() / kSnapshotFileName);
    EXPECT_EQ(command(), "(ok)");
    EXPECT_TRUE(vault.has_snapshot());
  }
  const auto saved = vault.saved();
  EXPECT_EQ(saved.media.at(0), test::media("m1", "c1", 1));
  // m1 is unchanged. Only media_soft_delete writes an audit row, and it does so even when no media
  // matched, so exactly one media_trashed event is saved.
  EXPECT_EQ(test::audit_events(saved), (test::Events{{"media_trashed", std::nullopt}}));
}

}  // namespace
}  // namespace ferrolanth
