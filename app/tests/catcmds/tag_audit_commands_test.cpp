/*
 * Tests for the tag and audit-log catalogue commands, each run against a fresh
 * test::UnlockedVault. The commands take vault.state; the tests then read results back through the
 * fixture's current(), saved(), scalar() and has_snapshot(). Besides the values returned, the
 * tests check whether a command writes the snapshot file. Where a test needs to see a second save,
 * it deletes that file between calls.
 */
#include <gtest/gtest.h>

#include "catcmds/outcome.hpp"
#include "catcmds/unlocked_vault.hpp"
#include "lib/catalogue_commands.hpp"

namespace ferrolanth {
namespace {

using test::error_of;
using test::value_of;

// ---- tag_list ----

TEST(TagList, ListsEveryTagByNameInByteOrderAndNeverSaves) {
  test::UnlockedVault vault;
  // A fresh vault lists no tags, and the call succeeds rather than failing.
  EXPECT_TRUE(value_of(tag_list(vault.state)).empty());
  vault.add_tag("1", "zèbre");
  vault.add_tag("2", "Zoo");
  vault.add_tag("3", "alpes");
  vault.add_tag("4", "Alpes");
  // Byte order puts 'A' (0x41) and 'Z' (0x5A) before 'a' (0x61) and 'z' (0x7A), so both
  // capitalised names come first and "zèbre" comes last.
  EXPECT_EQ(value_of(tag_list(vault.state)),
            (std::vector<TagRow>{{"4", "Alpes"}, {"2", "Zoo"}, {"3", "alpes"}, {"1", "zèbre"}}));
  // Listing is read-only, so no snapshot file appears.
  EXPECT_FALSE(vault.has_snapshot());
}

TEST(TagList, StillListsATagAfterItsLastLinkIsRemoved) {
  test::UnlockedVault vault;
  vault.add_tag("t1", "sea");
  vault.link("m1", "t1");
  // ASSERT stops the test if the removal failed, so the listing below only checks that the tag row
  // outlives its last link.
  ASSERT_EQ(error_of(media_tag_remove(vault.state, "m1", "t1")), "(ok)");
  EXPECT_EQ(value_of(tag_list(vault.state)), (std::vector<TagRow>{{"t1", "sea"}}));
}

// ---- tag_get_or_create ----

struct BlankTagCase {
  const char* label;
  std::string name;
};

class TagGetOrCreateBlank : public testing::TestWithParam<BlankTagCase> {};

// Every blank name is rejected before any insert, leaving no tag row and no snapshot.
TEST_P(TagGetOrCreateBlank, AnswersNomDeTagVide) {
  test::UnlockedVault vault;
  EXPECT_EQ(error_of(tag_get_or_create(vault.state, GetParam().name)), "nom de tag vide");
  EXPECT_TRUE(vault.current().tags.empty());
  EXPECT_FALSE(vault.has_snapshot());
}

// The third case holds only Unicode whitespace: ideographic space, Ogham space mark, no-break
// space and vertical tab. The name generator turns each label into the test name.
INSTANTIATE_TEST_SUITE_P(Names, TagGetOrCreateBlank,
                         testing::Values(BlankTagCase{"empty", ""}, BlankTagCase{"spaces", "   "},
                                         BlankTagCase{"unicode_spaces", "\u3000\u1680\u00A0\u000B"}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(TagGetOrCreate, CreatesUnderTheTrimmedNameAndFindsItAgain) {
  test::UnlockedVault vault;
  // Leading and trailing Unicode spaces are trimmed away, so the stored name is exactly "plage"
  // and a 36-character id comes back.
  const std::string id = value_of(tag_get_or_create(vault.state, "\u00A0 plage \u3000"));
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(vault.saved().tags, (std::vector<TagRow>{{id, "plage"}}));

  // Deleting the snapshot shows that the later calls, which only find the tag, still write a save.
  std::filesystem::remove(vault.folder() / kSnapshotFileName);
  EXPECT_EQ(value_of(tag_get_or_create(vault.state, "plage")), id);
  EXPECT_EQ(value_of(tag_get_or_create(vault.state, " plage")), id);
  // Found, nothing inserted, and saved all the same.
  EXPECT_EQ(vault.saved().tags, (std::vector<TagRow>{{id, "plage"}}));
}

TEST(TagGetOrCreate, OtherCapitalsMakeASecondTag) {
  test::UnlockedVault vault;
  const std::string lower = value_of(tag_get_or_create(vault.state, "plage"));
  // Lookup matches case-sensitively, so "Plage" does not find "plage".
  const std::string upper = value_of(tag_get_or_create(vault.state, "Plage"));
  EXPECT_NE(lower, upper);
  EXPECT_EQ(vault.saved().tags.size(), 2u);
}

// A lookup that fails (to compile, or to read the id it found) counts as finding no tag: the
// insert then runs and its own error is the answer.
TEST(TagGetOrCreate, AFailedLookupIsNoAnswerOfItsOwnTheInsertAnswers) {
  // Dropping the table makes the lookup and the insert both fail. A row with a blob id X'01' is
  // found but its id can't be read, so the insert runs and hits the unique name constraint.
  const struct {
    const char* setup;
    const char* error;
  } cases[] = {
      {"DROP TABLE tags", "no such table: tags"},
      {"INSERT INTO tags (id, name) VALUES (X'01', 'plage')", "UNIQUE constraint failed: tags.name"},
  };
  for (const auto& c : cases) {
    // Each case gets its own vault so one setup cannot affect the other.
    test::UnlockedVault vault;
    vault.exec(c.setup);
    EXPECT_EQ(error_of(tag_get_or_create(vault.state, "plage")), c.error) << c.setup;
    // A failed get-or-create leaves no snapshot.
    EXPECT_FALSE(vault.has_snapshot()) << c.setup;
  }
}

TEST(TagGetOrCreate, WritesNoAuditRow) {
  test::UnlockedVault vault;
  ASSERT_TRUE(tag_get_or_create(vault.state, "plage"));
  EXPECT_TRUE(vault.saved().audit_log.empty());
}

// ---- media_tag_add / media_tag_remove ----

TEST(MediaTagAdd, LinksOnceEvenWhenAddedTwiceAndSavesBothTimes) {
  test::UnlockedVault vault;
  vault.add_media(test::media("m1", "c", 1));
  vault.add_tag("t1", "sea");
  ASSERT_EQ(error_of(media_tag_add(vault.state, "m1", "t1")), "(ok)");
  // The second add, a duplicate, must still save, which shows up as a recreated snapshot.
  std::filesystem::remove(vault.folder() / kSnapshotFileName);
  ASSERT_EQ(error_of(media_tag_add(vault.state, "m1", "t1")), "(ok)");
  EXPECT_EQ(vault.saved().media_tags, (std::vector<MediaTagRow>{{"m1", "t1"}}));
  EXPECT_EQ(value_of(media_list(vault.state, "c")).at(0).tags, (std::vector<TagRow>{{"t1", "sea"}}));
}

TEST(MediaTagAdd, StoresALinkToNothingWhichNoListingShows) {
  test::UnlockedVault vault;
  vault.add_media(test::media("m1", "c", 1));
  ASSERT_EQ(error_of(media_tag_add(vault.state, "m1", "no-tag")), "(ok)");
  // Neither the media nor the tag exists, yet both links are stored; only the one on m1 could show
  // up in a listing, and it shows no tags.
  ASSERT_EQ(error_of(media_tag_add(vault.state, "no-media", "no-tag")), "(ok)");
  EXPECT_EQ(vault.saved().media_tags.size(), 2u);
  EXPECT_TRUE(value_of(media_list(vault.state, "c")).at(0).tags.empty());
}

TEST(MediaTagRemove, RemovesOnlyThatPair) {
  test::UnlockedVault vault;
  vault.link("m1", "t1");
  vault.link("m1", "t2");
  vault.link("m2", "t1");
  ASSERT_EQ(error_of(media_tag_remove(vault.state, "m1", "t1")), "(ok)");
  const auto links = vault.saved().media_tags;
  EXPECT_EQ(links.size(), 2u);
  // The two remaining links must not include the removed pair.
  for (const auto& l : links) EXPECT_FALSE(l.media_id == "m1" && l.tag_id == "t1");
}

TEST(MediaTagRemove, SucceedsAndSavesForALinkThatDoesNotExist) {
  test::UnlockedVault vault;
  ASSERT_EQ(error_of(media_tag_remove(vault.state, "m1", "t1")), "(ok)");
  EXPECT_TRUE(vault.has_snapshot());
}

// ---- audit_log_list ----

class AuditLogList : public testing::Test {
 protected:
  // Ids 1..250 get times 999..750, so a higher id has an earlier time. Odd ids are "lock" with a
  // null detail and even ids are "media_import" with "photo"; id 250, for example, gets time 750,
  // "media_import" and "photo".
  void SetUp() override {
    // Ids out of time order: the newest entry is the highest id, whatever its time.
    for (int id = 1; id <= 250; ++id)
      vault.exec("INSERT INTO audit_log (id, ts, event, detail) VALUES (?1, ?2, ?3, ?4)",
                 {id, 1000 - id, id % 2 ? "lock" : "media_import", id % 2 ? std::nullopt : std::optional<std::string>("photo")});
  }

  // Reduces a listing to its ids in the order returned.
  std::vector<std::int64_t> ids(std::int64_t limit) {
    std::vector<std::int64_t> out;
    for (const auto& row : value_of(audit_log_list(vault.state, limit))) out.push_back(row.id);
    return out;
  }

  test::UnlockedVault vault;
};

TEST_F(AuditLogList, AnswersTheNewestEntriesByIdDescending) {
  const auto rows = value_of(audit_log_list(vault.state, 3));
  EXPECT_EQ(rows, (std::vector<AuditLogRow>{{250, 750, "media_import", "photo"},
                                            {249, 751, "lock", std::nullopt},
                                            {248, 752, "media_import", "photo"}}));
}

TEST_F(AuditLogList, TakesTheLimitWithTheDatabaseMeaning) {
  EXPECT_TRUE(ids(0).empty());
  // Following the database's LIMIT rule, any negative limit means no limit, so all 250 rows come
  // back.
  EXPECT_EQ(ids(-1).size(), 250u);
  EXPECT_EQ(ids(INT64_MIN).size(), 250u);
  EXPECT_EQ(ids(INT64_MAX).size(), 250u);
  const auto newest = ids(200);
  ASSERT_EQ(newest.size(), 200u);
  EXPECT_EQ(newest.front(), 250);
  // With a limit of 200 and ids descending from 250, the last id kept is 250 − 200 + 1 = 51.
  EXPECT_EQ(newest.back(), 51);
}

TEST_F(AuditLogList, WritesNothingAndIsNotAudited) {
  ASSERT_TRUE(audit_log_list(vault.state, 10));
  // The count stays at 250, so listing adds no audit row.
  EXPECT_EQ(vault.scalar("SELECT COUNT(*) FROM audit_log"), 250);
  EXPECT_FALSE(vault.has_snapshot());
}

}  // namespace
}  // namespace ferrolanth
