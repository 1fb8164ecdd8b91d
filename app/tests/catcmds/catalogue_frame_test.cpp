// The frame every catalogue command shares: locked answers and their precedence, saving after a
// change, and what happens when a statement or the save fails.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "catcmds/outcome.hpp"
#include "catcmds/unlocked_vault.hpp"
#include "lib/catalogue_commands.hpp"

namespace ferrolanth {
namespace {

using test::error_of;

struct CommandCase {
  const char* label;
  std::function<std::string(AppState&)> run;  // the command's error text, or "(ok)"
  const char* locked_answer;
};

// Every command with arguments that pass its own checks answers "coffre verrouillé" when locked;
// with arguments that fail them, their own text wins.
const CommandCase kLockedCases[] = {
    {"category_create", [](AppState& s) { return error_of(category_create(s, "n", std::nullopt, "NORMAL")); },
     kVaultLocked},
    {"category_create_bad_level",
     [](AppState& s) { return error_of(category_create(s, "n", std::nullopt, "normal")); },
     "niveau de confidentialité invalide"},
    {"category_list", [](AppState& s) { return error_of(category_list(s)); }, kVaultLocked},
    {"category_rename", [](AppState& s) { return error_of(category_rename(s, "c", "new")); }, kVaultLocked},
    {"category_rename_blank", [](AppState& s) { return error_of(category_rename(s, "c", " \u3000 ")); },
     "le nom ne peut pas être vide"},
    {"category_delete", [](AppState& s) { return error_of(category_delete(s, "c")); }, kVaultLocked},
    {"media_list", [](AppState& s) { return error_of(media_list(s, "c")); }, kVaultLocked},
    {"media_list_filtered", [](AppState& s) { return error_of(media_list_filtered(s, "recent")); }, kVaultLocked},
    {"media_list_filtered_unknown_filter", [](AppState& s) { return error_of(media_list_filtered(s, "nope")); },
     kVaultLocked},
    {"media_set_rating", [](AppState& s) { return error_of(media_set_rating(s, "m", 5)); }, kVaultLocked},
    {"media_set_rating_6", [](AppState& s) { return error_of(media_set_rating(s, "m", 6)); },
     "la note doit être comprise entre 0 et 5"},
    {"media_set_rating_minus_1", [](AppState& s) { return error_of(media_set_rating(s, "m", -1)); },
     "la note doit être comprise entre 0 et 5"},
    {"media_set_favorite", [](AppState& s) { return error_of(media_set_favorite(s, "m", true)); }, kVaultLocked},
    {"media_rename", [](AppState& s) { return error_of(media_rename(s, "m", "x")); }, kVaultLocked},
    {"media_rename_blank", [](AppState& s) { return error_of(media_rename(s, "m", "  ")); }, kVaultLocked},
    {"media_soft_delete", [](AppState& s) { return error_of(media_soft_delete(s, "m")); }, kVaultLocked},
    {"tag_list", [](AppState& s) { return error_of(tag_list(s)); }, kVaultLocked},
    {"tag_get_or_create", [](AppState& s) { return error_of(tag_get_or_create(s, "t")); }, kVaultLocked},
    {"tag_get_or_create_blank", [](AppState& s) { return error_of(tag_get_or_create(s, "\t\u00A0")); },
     "nom de tag vide"},
    {"media_tag_add", [](AppState& s) { return error_of(media_tag_add(s, "m", "t")); }, kVaultLocked},
    {"media_tag_remove", [](AppState& s) { return error_of(media_tag_remove(s, "m", "t")); }, kVaultLocked},
    {"audit_log_list", [](AppState& s) { return error_of(audit_log_list(s, 200)); }, kVaultLocked},
    {"persist", [](AppState& s) { return error_of(persist(s)); }, kVaultLocked},
};

class LockedVault : public testing::TestWithParam<CommandCase> {};

TEST_P(LockedVault, AnswersItsOwnCheckFirstThenCoffreVerrouille) {
  AppState never_unlocked;
  EXPECT_EQ(GetParam().run(never_unlocked), GetParam().locked_answer);

  // The same after a lock, and nothing reaches the vault folder.
  test::UnlockedVault vault;
  vault.lock();
  EXPECT_EQ(GetParam().run(vault.state), GetParam().locked_answer);
  EXPECT_FALSE(vault.has_snapshot());
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, LockedVault, testing::ValuesIn(kLockedCases),
                         [](const auto& info) { return std::string(info.param.label); });

// A lock may fall between a command's statements and its save: each member persist needs is
// looked for again, and a missing one answers "coffre verrouillé" although the change was made.
struct PartialLock {
  const char* label;
  std::function<void(AppState&)> remove;
};

class PersistOnAPartlyLockedState : public testing::TestWithParam<PartialLock> {};

TEST_P(PersistOnAPartlyLockedState, AnswersCoffreVerrouilleWithoutSaving) {
  test::UnlockedVault vault;
  GetParam().remove(vault.state);
  EXPECT_EQ(error_of(persist(vault.state)), kVaultLocked);
  EXPECT_FALSE(vault.has_snapshot());
}

INSTANTIATE_TEST_SUITE_P(
    EachMember, PersistOnAPartlyLockedState,
    testing::Values(PartialLock{"master_key", [](AppState& s) { s.master_key.lock()->reset(); }},
                    PartialLock{"vault_dir", [](AppState& s) { s.vault_dir.lock()->reset(); }},
                    PartialLock{"db", [](AppState& s) { s.db.lock()->reset(); }}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(Persist, SavesTheWholeCatalogueWithTheStateKey) {
  test::UnlockedVault vault;
  vault.add_category("c1", 10);
  vault.add_tag("t1", "sea");
  ASSERT_EQ(error_of(persist(vault.state)), "(ok)");
  EXPECT_EQ(vault.saved(), vault.current());
}

TEST(ChangingCommand, AnswersCoffreVerrouilleWhenTheKeyWentBeforeItsSave) {
  test::UnlockedVault vault;
  vault.add_media(test::media("m1", "c1", 1));
  vault.state.master_key.lock()->reset();
  EXPECT_EQ(error_of(media_set_rating(vault.state, "m1", 4)), kVaultLocked);
  EXPECT_EQ(vault.current().media.at(0).rating, 4);  // the change itself was made
  EXPECT_FALSE(vault.has_snapshot());
}

TEST(ChangingCommand, AnswersTheSaveErrorAndKeepsTheChangeInMemory) {
  test::UnlockedVault vault;
  const auto missing = vault.folder() / "gone";
  *vault.state.vault_dir.lock() = missing;
  const std::string save_error =
      vault.with_db([&](Database& db) { return error_of(save_snapshot(db, missing, vault.key())); });
  ASSERT_NE(save_error, "(ok)");

  EXPECT_EQ(error_of(category_create(vault.state, "Voyages", std::nullopt, "PRIVATE")), save_error);
  auto listed = category_list(vault.state);
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->at(0).category.name, "Voyages");

  // Creating it again makes a second category; the next successful save writes both.
  *vault.state.vault_dir.lock() = vault.folder();
  ASSERT_TRUE(category_create(vault.state, "Voyages", std::nullopt, "PRIVATE"));
  const auto saved = vault.saved();
  ASSERT_EQ(saved.categories.size(), 2u);
  EXPECT_NE(saved.categories[0].id, saved.categories[1].id);
  EXPECT_EQ(test::audit_events(saved),
            (test::Events{{"category_created", "PRIVATE"}, {"category_created", "PRIVATE"}}));
}

TEST(ChangingCommand, AFailingStatementAnswersTheDatabaseTextAndKeepsEarlierStatements) {
  test::UnlockedVault vault;
  vault.add_category("c1", 10);
  vault.add_media(test::media("m1", "c1", 1));
  vault.exec("DROP TABLE audit_log");

  EXPECT_EQ(error_of(category_delete(vault.state, "c1")), "no such table: audit_log");
  EXPECT_EQ(vault.scalar("SELECT COUNT(*) FROM categories"), 0);
  EXPECT_GT(vault.scalar("SELECT deleted_at FROM media WHERE id = 'm1'"), 0);
  EXPECT_FALSE(vault.has_snapshot());  // nothing saved after a failed statement
}

// A listing that fails after some rows were read answers the error alone, never part of a list.
struct FailingListing {
  const char* label;
  std::vector<std::string> setup;  // statements run on an unlocked vault before the listing
  std::function<std::string(AppState&)> run;
  const char* error;
};

class ListingFailingMidway : public testing::TestWithParam<FailingListing> {};

TEST_P(ListingFailingMidway, AnswersOnlyTheErrorText) {
  test::UnlockedVault vault;
  for (const auto& sql : GetParam().setup) vault.exec(sql);
  EXPECT_EQ(GetParam().run(vault.state), GetParam().error);
  EXPECT_FALSE(vault.has_snapshot());
}

INSTANTIATE_TEST_SUITE_P(
    Listings, ListingFailingMidway,
    testing::Values(
        FailingListing{"category_count",
                       {"INSERT INTO categories VALUES ('c1', NULL, 'n', 'NORMAL', 1)", "DROP TABLE media"},
                       [](AppState& s) { return error_of(category_list(s)); },
                       "no such table: media"},
        FailingListing{"tag_row",
                       {"INSERT INTO tags (id, name) VALUES ('t1', 'a')", "INSERT INTO tags (id, name) VALUES (X'01', 'b')"},
                       [](AppState& s) { return error_of(tag_list(s)); },
                       "Invalid column type Blob at index: 0, name: id"},
        FailingListing{"audit_row",
                       {"INSERT INTO audit_log (id, ts, event) VALUES (1, 1, X'00')",
                        "INSERT INTO audit_log (id, ts, event) VALUES (2, 2, 'lock')"},
                       [](AppState& s) { return error_of(audit_log_list(s, -1)); },
                       "Invalid column type Blob at index: 2, name: event"}),
    [](const auto& info) { return std::string(info.param.label); });

// A lock on another thread (as the USB watcher's) takes master_key and then db together, then
// empties the members one by one. Commands racing it answer success or "coffre verrouillé", and
// none of them ever waits on it for good.
TEST(ChangingCommand, RacingALockAnswersSuccessOrCoffreVerrouille) {
  test::UnlockedVault vault;
  vault.add_media(test::media("m1", "c1", 1));
  std::atomic<bool> started = false;
  std::thread locker([&] {
    while (!started) std::this_thread::yield();
    {
      auto key = vault.state.master_key.lock();
      auto db = vault.state.db.lock();
      key->reset();
      db->reset();
    }
    vault.state.vault_dir.lock()->reset();
  });
  std::string answer;
  for (int i = 0; i < 100000; ++i) {
    answer = error_of(media_set_rating(vault.state, "m1", i % 6));
    ASSERT_TRUE(answer == "(ok)" || answer == kVaultLocked) << answer;
    started = true;
    if (answer == kVaultLocked) break;
  }
  locker.join();
  EXPECT_EQ(error_of(media_set_rating(vault.state, "m1", 1)), kVaultLocked);
}

}  // namespace
}  // namespace ferrolanth
