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

TEST(UsbWatcher, GoesOnWhileALaterUnlockNamesTheSameFolder) {
  test::OpenVault open;
  auto& [tmp, app, vault] = open;
  // The same folder with a trailing separator: the first watcher goes on beside the new one. A
  // pass leaves no trace to wait on, so the check covers two of the first watcher's periods.
  ASSERT_EQ(invoke(*app, "vault_unlock", unlock_args(vault, vault.usb_dir.string() + "/")).value(), "null");
  EXPECT_FALSE(eventually([&] { return watchers(app) != 2; }, 2 * kUsbWatchPeriod + std::chrono::milliseconds(100)));

  // Another key folder: both watchers of the first one end at their next pass, silently.
  const fs::path other_usb = tmp / "other-usb";
  fs::create_directories(other_usb);
  fs::copy_file(vault.usb_dir / "ferrolanth.key", other_usb / "ferrolanth.key");
  ASSERT_EQ(invoke(*app, "vault_unlock", unlock_args(vault, other_usb.string())).value(), "null");
  EXPECT_EQ(watchers(app), 3);
  ASSERT_TRUE(eventually([&] { return watchers(app) == 1; }));
  EXPECT_EQ(invoke(*app, "vault_is_unlocked").value(), "true");
  EXPECT_EQ(app->count("vault-locked"), 0u);
  ASSERT_EQ(invoke(*app, "vault_lock").value(), "null");
  ASSERT_TRUE(eventually([&] { return watchers(app) == 0; }));
}

}  // namespace
}  // namespace ferrolanth
