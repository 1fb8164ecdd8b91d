// The USB watcher locks on its own thread even when the lock's last save cannot be written: the
// vault never stays open once its key is gone.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <thread>

#include "lib/usb_watcher.hpp"
#include "support/failing_file_ops.hpp"
#include "support/test_app.hpp"

namespace ferrolanth {
namespace {

namespace fs = std::filesystem;
using namespace ferrolanth::test;

// The watchers running for `app`: each holds the handle, whose other owner is the test itself.
long watchers(const std::shared_ptr<RecordingAppHandle>& app) { return app.use_count() - 1; }

// The key folder and the vault folder on one drive that is pulled out: the save fails, the lock
// happens, and the event goes once.
TEST(WatcherLock, LocksWhenTheKeyFolderAndTheVaultFolderAreBothGone) {
  OpenVault open;
  auto& [tmp, app, vault] = open;
  AppState& state = state_of(*app);
  add_token(state);
  const fs::path vault_away = tmp / "vault-away";
  const fs::path usb_away = tmp / "usb-away";
  fs::rename(vault.vault_dir, vault_away);
  fs::rename(vault.usb_dir, usb_away);

  ASSERT_TRUE(app->wait_for("vault-locked", 1));
  EXPECT_TRUE(is_cleared(state));
  ASSERT_TRUE(eventually([&] { return watchers(app) == 0; }));
  EXPECT_EQ(app->count("vault-locked"), 1u);

  fs::rename(vault_away, vault.vault_dir);
  fs::rename(usb_away, vault.usb_dir);
  EXPECT_EQ(vault.last_audit_event(), "unlock_success");
  EXPECT_EQ(invoke(*app, "vault_unlock", vault.unlock_args()).value(), "null");
  EXPECT_EQ(invoke(*app, "vault_lock").value(), "null");
}

// A process out of descriptors: the watcher's save cannot even open its file, and it locks.
TEST(WatcherLock, LocksWhenItsSaveFails) {
  OpenVault open;
  auto& [tmp, app, vault] = open;
  AppState& state = state_of(*app);
  // The vault now counts as unlocked with another key folder, watched below by a watcher whose
  // saves fail; the unlock's own watcher sees the change at its next pass and ends.
  const fs::path other_usb = tmp / "other-usb";
  fs::create_directories(other_usb);
  fs::copy_file(vault.usb_dir / "ferrolanth.key", other_usb / "ferrolanth.key");
  *state.usb_dir.lock() = other_usb;
  ASSERT_TRUE(eventually([&] { return watchers(app) == 0; }));

  FailingOps ops(FailingOps::Step::Open, EMFILE);
  const std::uint64_t session = state.session.load();
  std::thread watcher([&] { watch_usb_key(*app, other_usb, other_usb / "ferrolanth.key", session, ops); });
  fs::remove(other_usb / "ferrolanth.key");
  const bool sent = app->wait_for("vault-locked", 1);
  watcher.join();
  EXPECT_TRUE(sent);
  EXPECT_GT(ops.failures(), 0);
  EXPECT_TRUE(is_cleared(state));
  EXPECT_EQ(app->count("vault-locked"), 1u);
  EXPECT_EQ(vault.last_audit_event(), "unlock_success");
}

}  // namespace
}  // namespace ferrolanth
