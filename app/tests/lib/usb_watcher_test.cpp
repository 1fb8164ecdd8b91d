#include "lib/usb_watcher.hpp"

#include <gtest/gtest.h>

#include "support/test_app.hpp"

namespace ferrolanth {
namespace {

TEST(SameFolder, ComparesComponentByComponent) {
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"/media/key", "/media/key", true},
      {"/media/key", "/media/key/", true},
      {"/media//key", "/media/key", true},
      {"/media/./key/.", "/media/key", true},
      {"media/key", "media/key/", true},
      {"./media/key", "./media/key/", true},
      {"./media/key", "media/key", false},
      {"/media/key", "media/key", false},
      {"/media/key", "/media/Key", false},
      {"/media/key", "/media/key/..", false},
      {"/media/key", "/media/other/../key", false},
      {"/media/key ", "/media/key", false},
      {"", ".", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(same_folder(c.a, c.b), c.same) << c.a << " vs " << c.b;
    EXPECT_EQ(same_folder(c.b, c.a), c.same) << c.b << " vs " << c.a;
  }
}

}  // namespace
}  // namespace ferrolanth

namespace ferrolanth {
namespace {

namespace fs = std::filesystem;
using namespace ferrolanth::test;

// The watchers running for `app`: each holds the handle, whose other owner is the test itself.
long watchers(const std::shared_ptr<test::RecordingAppHandle>& app) { return app.use_count() - 1; }

std::string unlock_args(const TestVault& vault, const std::string& usb_dir) {
  return test::args({{"vaultDir", vault.vault_dir.string()}, {"usbDir", usb_dir}, {"password", test::kPassword}});
}

TEST(UsbWatcher, LocksOnceWhenTheKeyFileDisappears) {
  test::OpenVault open;
  auto& [tmp, app, vault] = open;
  EXPECT_EQ(watchers(app), 1);
  const std::string key = test::read_bytes(vault.usb_dir / "ferrolanth.key");
  fs::remove(vault.usb_dir / "ferrolanth.key");

  ASSERT_TRUE(eventually([&] { return app->count("vault-locked") == 1; }));
  EXPECT_EQ(invoke(*app, "vault_is_unlocked").value(), "false");
  ASSERT_TRUE(eventually([&] { return watchers(app) == 0; }));
  ASSERT_EQ(app->events().size(), 1u);
  EXPECT_EQ(app->events()[0].payload_json, "null");

  test::write_bytes(vault.usb_dir / "ferrolanth.key", key);  // to read the snapshot back
  EXPECT_EQ(vault.last_audit_event(), "usb_removed");
}

TEST(UsbWatcher, EndsSilentlyAfterAManualLock) {
  test::OpenVault open;
  auto& [tmp, app, vault] = open;
  ASSERT_EQ(invoke(*app, "vault_lock").value(), "null");
  fs::remove(vault.usb_dir / "ferrolanth.key");  // would make a running watcher lock again
  ASSERT_TRUE(eventually([&] { return watchers(app) == 0; }));
  EXPECT_EQ(app->count("vault-locked"), 1u);
}

// A session has one watcher: a later unlock ends the earlier session's watcher at its next pass,
// whether it names the same key folder (here with a trailing separator) or another, and the new
// session's watcher still locks when its key goes.
TEST(UsbWatcher, ALaterUnlockEndsTheEarlierWatcherWhateverFolderItNames) {
  test::OpenVault open;
  auto& [tmp, app, vault] = open;
  const fs::path other_usb = tmp / "other-usb";
  fs::create_directories(other_usb);
  fs::copy_file(vault.usb_dir / "ferrolanth.key", other_usb / "ferrolanth.key");
  for (const std::string& usb_dir : {vault.usb_dir.string() + "/", other_usb.string()}) {
    ASSERT_EQ(invoke(*app, "vault_unlock", unlock_args(vault, usb_dir)).value(), "null");
    EXPECT_LE(watchers(app), 2) << usb_dir;
    ASSERT_TRUE(eventually([&] { return watchers(app) == 1; }, kDeadline)) << usb_dir;
  }
  EXPECT_EQ(invoke(*app, "vault_is_unlocked").value(), "true");
  EXPECT_EQ(app->count("vault-locked"), 0u);

  fs::remove(other_usb / "ferrolanth.key");
  ASSERT_TRUE(app->wait_for("vault-locked", 1, kDeadline));
  EXPECT_EQ(invoke(*app, "vault_is_unlocked").value(), "false");
  ASSERT_TRUE(eventually([&] { return watchers(app) == 0; }, kDeadline));
  EXPECT_EQ(app->count("vault-locked"), 1u);
}

// Locks and unlocks of the same key folder, many within one watcher's period: each session's
// watcher ends at its first pass, so only the open session's is left, and none once it is locked.
TEST(UsbWatcher, QuickLocksAndUnlocksLeaveOneWatcher) {
  test::OpenVault open;
  auto& [tmp, app, vault] = open;
  for (int cycle = 0; cycle < 40; ++cycle) {
    ASSERT_EQ(invoke(*app, "vault_lock").value(), "null");
    ASSERT_EQ(invoke(*app, "vault_unlock", vault.unlock_args()).value(), "null");
  }
  ASSERT_TRUE(eventually([&] { return watchers(app) == 1; }, kDeadline)) << watchers(app) << " watchers";
  ASSERT_EQ(invoke(*app, "vault_lock").value(), "null");
  ASSERT_TRUE(eventually([&] { return watchers(app) == 0; }, kDeadline)) << watchers(app) << " watchers";
}

}  // namespace
}  // namespace ferrolanth
