// vault_lock and lock_vault: the last audit row and save, then every member cleared.
#include "lib/lock.hpp"

#include <gtest/gtest.h>

#include "common/clock.hpp"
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

TEST(VaultLock, AFailedSaveKeepsTheVaultOpenAndSendsNoEvent) {
  test::OpenVault open;
  auto& [tmp, app, vault] = open;
  AppState& state = test::state_of(*app);
  test::add_token(state);

  // The vault folder is gone (its drive removed): the save cannot write.
  const fs::path moved = tmp / "moved";
  fs::rename(vault.vault_dir, moved);
  auto result = invoke(*app, "vault_lock");
  EXPECT_FALSE(result.ok());
  EXPECT_FALSE(result.error().empty());
  EXPECT_EQ(app->count("vault-locked"), 0u);
  EXPECT_EQ(invoke(*app, "vault_is_unlocked").value(), "true");
  EXPECT_TRUE(state.db.lock()->has_value());
  EXPECT_EQ(state.media_tokens.lock()->size(), 1u);

  // Back in place, the lock goes through and its save holds both audit rows of the lock attempts.
  fs::rename(moved, vault.vault_dir);
  EXPECT_EQ(invoke(*app, "vault_lock").value(), "null");
  const auto rows = vault.snapshot().audit_log;
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1].event, "lock");
  EXPECT_EQ(rows[2].event, "lock");
  EXPECT_EQ(app->count("vault-locked"), 1u);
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
