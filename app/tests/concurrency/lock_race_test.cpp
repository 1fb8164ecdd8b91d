// Catalogue commands on one thread while locks run on another: nothing races (the ThreadSanitizer
// build of this program must stay silent) and no change that a command reported as saved is
// missing from the snapshot that the lock wrote.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "lib/lock.hpp"
#include "lib/vault_access.hpp"
#include "support/test_app.hpp"

namespace ferrolanth {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace ferrolanth::test;

struct Saved {
  std::set<std::string> categories;
  std::set<std::string> tags;
};

// Runs changing and reading commands until the vault is found locked; collects the ids of the
// changes that answered success (each of them was saved). Every answer is a success or
// "coffre verrouillé": a lock between two steps of a command never shows as anything else.
Saved run_commands(AppHandle& app, int round) {
  Saved saved;
  for (int i = 0;; ++i) {
    const std::string suffix = std::to_string(round) + "-" + std::to_string(i);
    auto created = invoke(app, "category_create", args({{"name", "c" + suffix}, {"confidentiality", "NORMAL"}}));
    if (created.ok()) saved.categories.insert(json::parse(created.value()).get<std::string>());
    auto tag = invoke(app, "tag_get_or_create", args({{"name", "t" + suffix}}));
    if (tag.ok()) saved.tags.insert(json::parse(tag.value()).get<std::string>());
    auto listed = invoke(app, "category_list");
    auto audit = invoke(app, "audit_log_list", args({{"limit", 5}}));
    for (const auto* result : {&created, &tag, &listed, &audit}) {
      EXPECT_TRUE(result->ok() || result->error() == "coffre verrouillé") << result->error();
    }
    if (!created.ok() && !tag.ok() && !listed.ok()) break;
  }
  return saved;
}

void expect_saved(const TestVault& vault, const Saved& saved) {
  const VaultSnapshot snapshot = vault.snapshot();
  std::set<std::string> categories, tags;
  for (const auto& c : snapshot.categories) categories.insert(c.id);
  for (const auto& t : snapshot.tags) tags.insert(t.id);
  for (const auto& id : saved.categories) EXPECT_TRUE(categories.contains(id)) << "lost category " << id;
  for (const auto& id : saved.tags) EXPECT_TRUE(tags.contains(id)) << "lost tag " << id;
}

std::size_t count_audit_events(const VaultSnapshot& snapshot, std::string_view event) {
  std::size_t n = 0;
  for (const auto& row : snapshot.audit_log) n += row.event == event;
  return n;
}

TEST(LockRace, LocksFromAnotherThreadLoseNoSavedChange) {
  TempDir tmp;
  auto app = make_app();
  TestVault vault(tmp);
  AppState& state = test::state_of(*app);
  std::mt19937 random(12345);
  std::size_t saved_before_locks = 0;
  for (int round = 0; round < 12; ++round) {
    ASSERT_EQ(invoke(*app, "vault_unlock", vault.unlock_args()).value(), "null");
    const auto delay = std::chrono::microseconds(std::uniform_int_distribution<int>(0, 20000)(random));
    std::thread locker([&] {
      std::this_thread::sleep_for(delay);
      EXPECT_TRUE(lock_vault(state, "usb_removed").has_value());
    });
    const Saved saved = run_commands(*app, round);
    locker.join();
    expect_saved(vault, saved);
    // The lock saves its row, then empties the state member by member; a command that finds the
    // database still there in between may save one more change after it. So the lock's row is in
    // the snapshot (one per round), not necessarily last.
    EXPECT_EQ(count_audit_events(vault.snapshot(), "usb_removed"), static_cast<std::size_t>(round) + 1);
    saved_before_locks += saved.categories.size();
  }
  EXPECT_GT(saved_before_locks, 0u);  // the commands did run beside the locks
}

TEST(LockRace, TheWatcherLocksWhileCommandsRun) {
  TempDir tmp;
  auto app = make_app();
  TestVault vault(tmp);
  const std::string key = test::read_bytes(vault.usb_dir / "ferrolanth.key");
  for (int round = 0; round < 2; ++round) {
    const std::size_t events = app->count("vault-locked");
    ASSERT_EQ(invoke(*app, "vault_unlock", vault.unlock_args()).value(), "null");
    fs::remove(vault.usb_dir / "ferrolanth.key");
    const Saved saved = run_commands(*app, round);  // ends once the watcher has locked
    EXPECT_TRUE(app->wait_for("vault-locked", events + 1));
    test::write_bytes(vault.usb_dir / "ferrolanth.key", key);
    expect_saved(vault, saved);
    EXPECT_EQ(vault.last_audit_event(), "usb_removed");
  }
}

// Locks on another thread while a second vault is unlocked and published: no race on the members,
// and each snapshot still opens with its own vault's key afterwards.
TEST(LockRace, ALockNeverMixesTwoVaults) {
  TempDir tmp;
  auto app = make_app();
  TestVault first(tmp, "first");
  TestVault second(tmp, "second");
  AppState& state = test::state_of(*app);
  std::mt19937 random(6789);
  for (int round = 0; round < 30; ++round) {
    ASSERT_EQ(invoke(*app, "vault_unlock", first.unlock_args()).value(), "null");
    const auto delay = std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(random));
    std::thread locker([&] {
      std::this_thread::sleep_for(delay);
      EXPECT_TRUE(lock_vault(state, "usb_removed").has_value());
    });
    // A lock that falls within the second unlock wins over it (that unlock then answers
    // "coffre verrouillé"); one before it locks the first vault, and the second opens.
    const auto second_unlock = invoke(*app, "vault_unlock", second.unlock_args());
    locker.join();
    if (!second_unlock.ok()) {
      EXPECT_EQ(second_unlock.error(), "coffre verrouillé");
      EXPECT_TRUE(is_cleared(state));
    }
    ASSERT_EQ(invoke(*app, "vault_lock").value(), "null");
    EXPECT_NO_THROW(first.snapshot()) << round;
    EXPECT_NO_THROW(second.snapshot()) << round;
  }
}

// The watchers running for `app`: each holds the handle, whose other owner is the test itself.
long watchers(const std::shared_ptr<RecordingAppHandle>& app) { return app.use_count() - 1; }

// One unlock with a lock sent at a random moment after it began, by the page's command or by a
// watcher's route, 1,000 times: once both have answered the vault is locked, whichever came first,
// and no watcher is left. An unlock that the lock overtook answers "coffre verrouillé"; one that
// had published first is locked by it. The unlocks count from the session number read before the
// lock is sent, as the program's do from the moment they begin. A fresh vault every 100 unlocks
// keeps the audit log, which each unlock and lock lengthen, from making the later ones slow, and
// the vaults live in memory where the system has such a folder: the race is between two threads,
// and the flushes of some 2,000 saves to a loaded disk would only make it slower.
TEST(LockRace, ALockSentDuringAnUnlockAlwaysWins) {
  const fs::path memory = "/dev/shm";
  TempDir tmp(fs::is_directory(memory) ? memory : fs::temp_directory_path());
  auto app = make_app();
  AppState& state = test::state_of(*app);
  std::mt19937 random(2468);
  int overtaken = 0;
  for (int round = 0; round < 10; ++round) {
    TestVault vault(tmp, "vault-" + std::to_string(round));
    const auto unlock_since = [&](std::uint64_t started) {
      return vault_unlock_since(*app, state, started, vault.vault_dir.string(), vault.usb_dir.string(), kPassword);
    };
    // The lock moments are spread over the length of an unlock and its lock, measured here.
    const auto measure_from = std::chrono::steady_clock::now();
    constexpr int kMeasured = 5;
    for (int i = 0; i < kMeasured; ++i) {
      ASSERT_TRUE(unlock_since(state.session.load()).has_value());
      ASSERT_TRUE(lock_vault(state, "lock").has_value());
    }
    const auto cycle = (std::chrono::steady_clock::now() - measure_from) / kMeasured;
    const long longest = std::chrono::duration_cast<std::chrono::microseconds>(cycle).count() + 1;

    for (int trial = 0; trial < 100; ++trial) {
      const auto delay = std::chrono::microseconds(std::uniform_int_distribution<long>(0, longest)(random));
      const bool by_watcher = trial % 3 == 0;
      const std::uint64_t started = state.session.load();
      std::thread locker([&] {
        std::this_thread::sleep_for(delay);
        if (by_watcher) {
          EXPECT_TRUE(lock_vault(state, "usb_removed").has_value());
        } else {
          EXPECT_EQ(invoke(*app, "vault_lock").value(), "null");
        }
      });
      const auto unlocked = unlock_since(started);
      locker.join();
      if (!unlocked) {
        ASSERT_EQ(unlocked.error(), "coffre verrouillé") << trial;
        ++overtaken;
      }
      ASSERT_TRUE(is_cleared(state)) << "round " << round << ", trial " << trial << ", lock after "
                                     << delay.count() << " us";
      ASSERT_EQ(invoke(*app, "vault_is_unlocked").value(), "false");
    }
    EXPECT_NO_THROW(vault.snapshot()) << round;
  }
  EXPECT_GT(overtaken, 0);  // locks did fall within unlocks
  // Each unlock that published started a watcher; all of them see their session gone.
  EXPECT_TRUE(eventually([&] { return watchers(app) == 0; }, std::chrono::seconds(60))) << watchers(app);
}

}  // namespace
}  // namespace ferrolanth
