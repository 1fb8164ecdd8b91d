/*
 * Tests category_create, category_list, category_rename and category_delete on a
 * test::UnlockedVault. Each test checks three things: the value or error text returned, the rows
 * in the live database (current(), scalar()), and what reached the snapshot on disk (saved(),
 * has_snapshot()). Commands that change something are expected to save after their statements, and
 * listings never save. Several tests drop a table to show that statements already run stay applied
 * when a later one fails.
 */
#include <gtest/gtest.h>

#include <regex>

#include "catcmds/outcome.hpp"
#include "catcmds/unlocked_vault.hpp"
#include "common/clock.hpp"
#include "lib/catalogue_commands.hpp"

namespace ferrolanth {
namespace {

using test::error_of;
using test::value_of;

// Matches only the lowercase version-4 layout: the third group must start with 4 and the fourth
// with 8, 9, a or b. An uppercase id or one with braces fails.
bool is_uuid_v4(const std::string& id) {
  static const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  return std::regex_match(id, form);
}

// ---- category_create ----

struct LevelCase {
  const char* word;
  bool valid;
};

class CategoryCreateLevel : public testing::TestWithParam<LevelCase> {};

// A refused level must leave no category row and no audit row, so the level is checked before
// anything is inserted.
TEST_P(CategoryCreateLevel, AcceptsOnlyTheFourWordsExactly) {
  test::UnlockedVault vault;
  const auto created = category_create(vault.state, "n", std::nullopt, GetParam().word);
  if (GetParam().valid) {
    ASSERT_TRUE(created) << created.error();
    EXPECT_EQ(vault.saved().categories.at(0).confidentiality, GetParam().word);
  } else {
    EXPECT_EQ(error_of(created), "niveau de confidentialité invalide");
    EXPECT_TRUE(vault.current().categories.empty());
    EXPECT_TRUE(vault.current().audit_log.empty());
  }
}

// Only the underscore spelling is accepted: "ULTRA PRIVATE" and "ULTRA-PRIVATE" are refused, as
// are any case change and any surrounding space.
INSTANTIATE_TEST_SUITE_P(Words, CategoryCreateLevel,
                         testing::Values(LevelCase{"NORMAL", true}, LevelCase{"PRIVATE", true},
                                         LevelCase{"PROTECTED", true}, LevelCase{"ULTRA_PRIVATE", true},
                                         LevelCase{"normal", false}, LevelCase{"Private", false},
                                         LevelCase{" PRIVATE", false}, LevelCase{"PRIVATE ", false},
                                         LevelCase{"ULTRA PRIVATE", false}, LevelCase{"ULTRA-PRIVATE", false},
                                         LevelCase{"", false}, LevelCase{"SECRET", false}));

// Reading the clock before and after the call brackets created_at. A parent id that names no
// category is stored as given, without a check.
TEST(CategoryCreate, StoresTheRowAuditsTheLevelAndSavesBoth) {
  test::UnlockedVault vault;
  const std::int64_t before = unix_now();
  const std::string id = value_of(category_create(vault.state, "Voyages", "parent-that-does-not-exist", "PRIVATE"));
  const std::int64_t after = unix_now();
  EXPECT_TRUE(is_uuid_v4(id)) << id;

  const auto saved = vault.saved();
  ASSERT_EQ(saved.categories.size(), 1u);
  const CategoryRow& row = saved.categories[0];
  EXPECT_EQ(row.id, id);
  EXPECT_EQ(row.parent_id, "parent-that-does-not-exist");
  EXPECT_EQ(row.name, "Voyages");
  EXPECT_EQ(row.confidentiality, "PRIVATE");
  EXPECT_GE(row.created_at, before);
  EXPECT_LE(row.created_at, after);
  EXPECT_EQ(test::audit_events(saved), (test::Events{{"category_created", "PRIVATE"}}));
  // The audit row is written after the category, so its timestamp is never earlier than the row's
  // created_at.
  EXPECT_GE(saved.audit_log[0].ts, row.created_at);
}

// Unlike category_rename, creation neither trims the name nor refuses a blank one: "", "   " and "
// padded " are stored exactly as given.
TEST(CategoryCreate, StoresTheNameUnchangedAndNoParentAsNone) {
  for (const std::string name : {"", "   ", " padded "}) {
    test::UnlockedVault vault;
    const std::string id = value_of(category_create(vault.state, name, std::nullopt, "NORMAL"));
    const auto saved = vault.saved();
    ASSERT_EQ(saved.categories.size(), 1u);
    EXPECT_EQ(saved.categories[0].name, name);
    EXPECT_EQ(saved.categories[0].parent_id, std::nullopt);
  }
}

// The same name twice gives two categories with distinct ids; names are not unique.
TEST(CategoryCreate, GivesEachCategoryAFreshId) {
  test::UnlockedVault vault;
  const std::string a = value_of(category_create(vault.state, "same", std::nullopt, "NORMAL"));
  const std::string b = value_of(category_create(vault.state, "same", std::nullopt, "NORMAL"));
  EXPECT_NE(a, b);
  EXPECT_EQ(vault.saved().categories.size(), 2u);
}

// The category insert runs before the audit insert and is not undone, so one row remains; the
// failure stops the save.
TEST(CategoryCreate, AFailedAuditRowAnswersItsTextAndKeepsTheUnsavedCategory) {
  test::UnlockedVault vault;
  vault.exec("DROP TABLE audit_log");
  EXPECT_EQ(error_of(category_create(vault.state, "n", std::nullopt, "NORMAL")), "no such table: audit_log");
  EXPECT_EQ(vault.scalar("SELECT COUNT(*) FROM categories"), 1);
  EXPECT_FALSE(vault.has_snapshot());
}

// ---- category_list ----

TEST(CategoryList, AnswersAnEmptyListWithoutCategories) {
  // No categories gives an empty list, not an error.
  test::UnlockedVault vault;
  EXPECT_TRUE(value_of(category_list(vault.state)).empty());
}

// Order follows created_at ascending, not insertion order. The counts leave out trashed media and
// media of sub-categories, so "early" counts e1 and e2 only: 2.
TEST(CategoryList, ListsOldestFirstWithTheCountOfMediaNotInTheTrash) {
  test::UnlockedVault vault;
  vault.add_category("late", 300);
  vault.add_category("early", 100, std::nullopt, "Premier", "ULTRA_PRIVATE");
  vault.add_category("child", 200, "early", "Enfant", "PROTECTED");
  vault.add_media(test::media("e1", "early", 1));
  vault.add_media(test::media("e2", "early", 2, "video"));
  MediaRow trashed = test::media("e3", "early", 3);
  trashed.deleted_at = 4;
  vault.add_media(trashed);
  vault.add_media(test::media("c1", "child", 5));  // a sub-category's media count for it alone
  MediaRow late_trashed = test::media("l1", "late", 6);
  late_trashed.deleted_at = 7;
  vault.add_media(late_trashed);

  const auto list = value_of(category_list(vault.state));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], (CategoryWithCount{{"early", std::nullopt, "Premier", "ULTRA_PRIVATE", 100}, 2}));
  EXPECT_EQ(list[1], (CategoryWithCount{{"child", "early", "Enfant", "PROTECTED", 200}, 1}));
  // add_category without a name or level gives the name "cat" and the level NORMAL. "late" has
  // only one trashed media, so its count is 0.
  EXPECT_EQ(list[2], (CategoryWithCount{{"late", std::nullopt, "cat", "NORMAL", 300}, 0}));
  EXPECT_FALSE(vault.has_snapshot());  // a listing never saves
}

// A blob in parent_id (column index 1) makes the whole listing fail with that text; the readable
// row "good" is not returned.
TEST(CategoryList, AnswersOnlyTheErrorWhenARowCannotBeRead) {
  test::UnlockedVault vault;
  vault.add_category("good", 1);
  vault.exec("INSERT INTO categories (id, parent_id, name, confidentiality, created_at) VALUES ('bad', X'07', 'n', "
             "'NORMAL', 2)");
  EXPECT_EQ(error_of(category_list(vault.state)), "Invalid column type Blob at index: 1, name: parent_id");
}

// ---- category_rename ----

struct RenameCase {
  const char* label;
  std::string name;
  std::string stored_or_error;
  bool ok;
};

class CategoryRename : public testing::TestWithParam<RenameCase> {};

// Unicode white space is trimmed at both ends, spaces inside are kept, and a name that is blank
// after trimming is refused without changing the stored name or saving.
TEST_P(CategoryRename, TrimsUnicodeWhiteSpaceAndRefusesABlankName) {
  test::UnlockedVault vault;
  vault.add_category("c1", 1, std::nullopt, "old");
  const auto renamed = category_rename(vault.state, "c1", GetParam().name);
  if (GetParam().ok) {
    ASSERT_TRUE(renamed) << renamed.error();
    EXPECT_EQ(vault.saved().categories.at(0).name, GetParam().stored_or_error);
  } else {
    EXPECT_EQ(error_of(renamed), GetParam().stored_or_error);
    EXPECT_EQ(vault.current().categories.at(0).name, "old");
    EXPECT_FALSE(vault.has_snapshot());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, CategoryRename,
    testing::Values(RenameCase{"plain", "Famille", "Famille", true},
                    RenameCase{"spaces_around", "  Famille  ", "Famille", true},
                    RenameCase{"unicode_spaces_around", "\u3000\u00A0Été 2024\u2028\t", "Été 2024", true},
                    RenameCase{"inner_space_kept", " a  b ", "a  b", true},
                    RenameCase{"empty", "", "le nom ne peut pas être vide", false},
                    RenameCase{"ascii_spaces", "   ", "le nom ne peut pas être vide", false},
                    RenameCase{"unicode_spaces", "\u2003\u205F\u0085", "le nom ne peut pas être vide", false}),
    [](const auto& info) { return std::string(info.param.label); });

// Renaming writes no audit row; category_create and category_delete do.
TEST(CategoryRename, WritesNoAuditRow) {
  test::UnlockedVault vault;
  vault.add_category("c1", 1);
  ASSERT_TRUE(category_rename(vault.state, "c1", "new"));
  EXPECT_TRUE(vault.saved().audit_log.empty());
}

// An unknown id matches no row, but the command still answers success and saves; the existing
// category is untouched.
TEST(CategoryRename, SucceedsAndSavesForAnIdThatNamesNoCategory) {
  test::UnlockedVault vault;
  vault.add_category("c1", 1, std::nullopt, "old");
  EXPECT_EQ(error_of(category_rename(vault.state, "nobody", "new")), "(ok)");
  EXPECT_EQ(vault.saved().categories.at(0).name, "old");
}

// ---- category_delete ----

TEST(CategoryDelete, TrashesTheActiveMediaDeletesTheRowAndAudits) {
  // Setup: c1 with a sub-category, an album, an already trashed media, a tagged media, and media
  // in the sub-category and in an unrelated category. This shows exactly which rows the deletion
  // touches.
  test::UnlockedVault vault;
  vault.add_category("c1", 1);
  vault.add_category("sub", 2, "c1");
  vault.add_category("other", 3);
  vault.exec("INSERT INTO albums (id, category_id, name, created_at) VALUES ('a1', 'c1', 'album', 1)");
  vault.add_media(test::media("m1", "c1", 10));
  MediaRow earlier = test::media("m2", "c1", 11);
  earlier.deleted_at = 42;
  vault.add_media(earlier);
  vault.add_media(test::media("s1", "sub", 12));
  vault.add_media(test::media("o1", "other", 13));
  vault.add_tag("t1", "sea");
  vault.link("m1", "t1");

  const std::int64_t before = unix_now();
  ASSERT_EQ(error_of(category_delete(vault.state, "c1")), "(ok)");
  const std::int64_t after = unix_now();

  const auto saved = vault.saved();
  EXPECT_FALSE(test::find_by_id(saved.categories, "c1"));
  const auto sub = test::find_by_id(saved.categories, "sub");
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->parent_id, "c1");  // the sub-category keeps naming the deleted one
  const auto m1 = test::find_by_id(saved.media, "m1");
  ASSERT_TRUE(m1 && m1->deleted_at);
  EXPECT_GE(*m1->deleted_at, before);
  EXPECT_LE(*m1->deleted_at, after);
  // Only media with no deleted_at are stamped, so m2 keeps its earlier time of 42.
  EXPECT_EQ(test::find_by_id(saved.media, "m2")->deleted_at, 42);  // already trashed: time kept
  EXPECT_EQ(test::find_by_id(saved.media, "s1")->deleted_at, std::nullopt);
  EXPECT_EQ(test::find_by_id(saved.media, "o1")->deleted_at, std::nullopt);
  // Albums and tag links of the deleted category are left in place.
  EXPECT_EQ(saved.albums.size(), 1u);
  EXPECT_EQ(saved.media_tags.size(), 1u);
  EXPECT_EQ(test::audit_events(saved), (test::Events{{"category_deleted", std::nullopt}}));

  // Its media are never listed again; the sub-category still lists.
  EXPECT_TRUE(value_of(media_list(vault.state, "c1")).empty());
  // Once c1 is gone, "sub" (created at 2) lists before "other" (created at 3).
  const auto categories = value_of(category_list(vault.state));
  ASSERT_EQ(categories.size(), 2u);
  EXPECT_EQ(categories[0].category.id, "sub");
}

// As with renaming, an unknown id still succeeds; it also writes a category_deleted audit row and
// saves.
TEST(CategoryDelete, SucceedsAuditsAndSavesForAnIdThatNamesNoCategory) {
  test::UnlockedVault vault;
  vault.add_category("c1", 1);
  EXPECT_EQ(error_of(category_delete(vault.state, "nobody")), "(ok)");
  const auto saved = vault.saved();
  EXPECT_EQ(saved.categories.size(), 1u);
  EXPECT_EQ(test::audit_events(saved), (test::Events{{"category_deleted", std::nullopt}}));
}

// Media are trashed before the category row is deleted. When the delete fails, the trashing stays
// applied and no audit row is written.
TEST(CategoryDelete, AFailedDeletionLeavesTheMediaInTheTrash) {
  test::UnlockedVault vault;
  vault.add_media(test::media("m1", "c1", 1));
  vault.exec("DROP TABLE categories");
  EXPECT_EQ(error_of(category_delete(vault.state, "c1")), "no such table: categories");
  EXPECT_GT(vault.scalar("SELECT deleted_at FROM media WHERE id = 'm1'"), 0);
  EXPECT_EQ(vault.scalar("SELECT COUNT(*) FROM audit_log"), 0);
}

}  // namespace
}  // namespace ferrolanth
