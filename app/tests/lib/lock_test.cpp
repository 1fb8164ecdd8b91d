// vault_lock and lock_vault: the last audit row and save, then every member cleared, whether or not
// the row and the save succeed.
#include "lib/lock.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "common/clock.hpp"
#include "support/failing_file_ops.hpp"
#include "support/test_app.hpp"

namespace ferrolanth {
namespace {

namespace fs = std::filesystem;
using namespace ferrolanth::test;

TEST(VaultLock, OnALockedVaultAnswersNullWritesNothingAndStillSendsTheEvent) {
  TempDir tmp;
  auto app = make_app();
  auto result = invoke(*app, "vault_lock", "{}");
  EXPECT_EQ(result.value(), "null");
  ASSERT_EQ(app->events().size(), 1u);
  EXPECT_EQ(app->events()[0].name, "vault-locked");
  EXPECT_EQ(app->events()[0].payload_json, "null");
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST(VaultLock, SavesALastAuditRowAndClearsEveryMember) {
  test::OpenVault open;
  auto& [tmp, app, vault] = open;
  AppState& state = test::state_of(*app);
  test::add_token(state);

  EXPECT_EQ(invoke(*app, "vault_lock").value(), "null");
  EXPECT_EQ(vault.last_audit_event(), "lock");
  EXPECT_EQ(app->count("vault-locked"), 1u);
  EXPECT_EQ(invoke(*app, "vault_is_unlocked").value(), "false");
  EXPECT_TRUE(test::is_cleared(state));
}

// A lock whose last save fails still locks: the answer is the failure's text, every member is
// cleared, the event goes once, and the file keeps the last snapshot that was saved.
TEST(VaultLock, AFailedSaveStillLocksAndAnswersItsText) {
  const struct {
    test::FailingOps::Step step;
    int error;
    const char* message;
  } cases[] = {{test::FailingOps::Step::Open, EMFILE, "Too many open files"},
               {test::FailingOps::Step::ShortWrite, ENOSPC, "No space left on device"},
               {test::FailingOps::Step::Rename, EIO, "Input/output error"}};
  for (const auto& c : cases) {
    test::OpenVault open;
    auto& [tmp, app, vault] = open;
    AppState& state = test::state_of(*app);
    ASSERT_TRUE(invoke(*app, "category_create", test::args({{"name", "Voyages"}, {"confidentiality", "NORMAL"}})).ok());
    test::add_token(state);

    test::FailingOps ops(c.step, c.error);
    auto locked = vault_lock(*app, state, ops);
    ASSERT_FALSE(locked.has_value()) << c.message;
    EXPECT_EQ(locked.error(), c.message);
    EXPECT_GT(ops.failures(), 0) << c.message;
    EXPECT_TRUE(test::is_cleared(state)) << c.message;
    EXPECT_EQ(app->count("vault-locked"), 1u) << c.message;
    EXPECT_EQ(invoke(*app, "category_list").error(), "coffre verrouillé") << c.message;
    // Only the lock's own row is lost.
    EXPECT_EQ(vault.last_audit_event(), "category_created") << c.message;
    ASSERT_EQ(vault.snapshot().categories.size(), 1u) << c.message;
  }
}

TEST(VaultLock, LocksWhenTheVaultFolderIsGone) {
  test::OpenVault open;
  auto& [tmp, app, vault] = open;
  AppState& state = test::state_of(*app);
  test::add_token(state);

  // The vault folder was on the drive that was pulled out: the save cannot write.
  const fs::path moved = tmp / "moved";
  fs::rename(vault.vault_dir, moved);
  EXPECT_EQ(invoke(*app, "vault_lock").error(), "No such file or directory");
  EXPECT_TRUE(test::is_cleared(state));
  EXPECT_EQ(app->count("vault-locked"), 1u);
  EXPECT_EQ(invoke(*app, "vault_is_unlocked").value(), "false");

  fs::rename(moved, vault.vault_dir);
  EXPECT_EQ(vault.last_audit_event(), "unlock_success");
  EXPECT_EQ(invoke(*app, "vault_unlock", vault.unlock_args()).value(), "null");
}

// A refused audit row neither stops the lock nor the save: a change whose own save had failed
// still reaches the file.
TEST(VaultLock, AFailedAuditRowStillSavesAndLocks) {
  test::OpenVault open;
  auto& [tmp, app, vault] = open;
  AppState& state = test::state_of(*app);
  {
    auto db = state.db.lock();
    ASSERT_TRUE((*db)->execute_batch(
        "CREATE TRIGGER refuse_rows BEFORE INSERT ON audit_log BEGIN SELECT RAISE(ABORT, 'audit refused'); END;"
        "INSERT INTO categories (id, name, confidentiality, created_at) VALUES ('unsaved', 'Brouillons', 'NORMAL', 1);"));
  }
  EXPECT_EQ(invoke(*app, "vault_lock").error(), "audit refused");
  EXPECT_TRUE(test::is_cleared(state));
  EXPECT_EQ(app->count("vault-locked"), 1u);
  const VaultSnapshot saved = vault.snapshot();
  ASSERT_EQ(saved.categories.size(), 1u);
  EXPECT_EQ(saved.categories[0].id, "unsaved");
  EXPECT_EQ(vault.last_audit_event(), "unlock_success");
}

TEST(LockVault, WithAMemberAbsentSkipsTheSaveAndClearsTheRest) {
  test::OpenVault open;
  auto& [tmp, app, vault] = open;
  AppState& state = test::state_of(*app);
  state.vault_dir.lock()->reset();  // a half-cleared state, as another lock leaves it midway
  ASSERT_TRUE(lock_vault(state, "lock").has_value());
  EXPECT_EQ(vault.last_audit_event(), "unlock_success");
  EXPECT_TRUE(test::is_cleared(state));
}

}  // namespace
}  // namespace ferrolanth
