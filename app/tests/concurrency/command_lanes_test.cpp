// The page's commands on their lanes, as the framework runs them beside the window: one back-end
// thread that answers each command once, in the order sent; a lock on a lane of its own that takes
// effect while the back-end thread is busy; and a stop (the window closed) that lets the running
// command finish and drops the queued ones (the ThreadSanitizer build of this program must stay
// silent).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "import/media_fixtures.hpp"
#include "lib/import_media.hpp"
#include "lib/media_listing.hpp"
#include "support/page_lanes.hpp"
#include "support/test_app.hpp"

namespace ferrolanth {
namespace {

using namespace std::chrono_literals;
using namespace ferrolanth::test;

// Holds the back-end thread until released: the commands sent meanwhile wait in its queue. It
// takes its turn like a command; the constructor waits for that turn unless told not to.
class BackEndGate {
 public:
  enum class Wait : bool { no, for_turn };
  explicit BackEndGate(CommandLanes& lanes, Wait wait = Wait::for_turn) {
    (void)lanes.post(CommandLane::BackEnd, [flags = flags_] {
      flags->held = true;
      while (!flags->released) std::this_thread::sleep_for(1ms);
    });
    while (wait == Wait::for_turn && !flags_->held) std::this_thread::sleep_for(1ms);
  }
  ~BackEndGate() { release(); }
  void release() { flags_->released = true; }

 private:
  struct Flags {
    std::atomic<bool> held{false};
    std::atomic<bool> released{false};
  };
  std::shared_ptr<Flags> flags_ = std::make_shared<Flags>();
};

std::string error_of(const CommandOutcome& outcome) { return outcome ? std::string() : outcome.error(); }

TEST(CommandLanes, ALockTakesEffectWhileTheBackEndThreadIsBusy) {
  OpenVault open;
  auto& [tmp, app, vault] = open;
  PageLanes page(*app);
  BackEndGate gate(page.lanes);
  auto create = page.send("category_create", args({{"name", "Voyages"}, {"confidentiality", "NORMAL"}}));
  auto lock = page.send("vault_lock");

  EXPECT_EQ(answer_of(lock), CommandOutcome("null"));
  EXPECT_TRUE(is_cleared(state_of(*app)));
  EXPECT_EQ(app->count("vault-locked"), 1u);
  EXPECT_EQ(create.wait_for(0ms), std::future_status::timeout);  // still queued behind the gate
  gate.release();
  EXPECT_EQ(error_of(answer_of(create)), "coffre verrouillé");
  EXPECT_EQ(vault.last_audit_event(), "lock");
}

TEST(CommandLanes, AnswerEachCommandOnceInTheOrderSent) {
  OpenVault open;
  auto& [tmp, app, vault] = open;
  PageLanes page(*app);
  std::mutex mutex;
  std::vector<int> answered;
  std::vector<std::future<CommandOutcome>> futures;
  {
    BackEndGate gate(page.lanes);  // everything is queued before the first runs
    for (int i = 0; i < 60; ++i) {
      switch (i % 3) {
        case 0: futures.push_back(page.send("category_create", args({{"name", "c" + std::to_string(i)}, {"confidentiality", "NORMAL"}}))); break;
        case 1: futures.push_back(page.send("tag_get_or_create", args({{"name", "t" + std::to_string(i)}}))); break;
        default: futures.push_back(page.send("category_list")); break;
      }
      (void)page.lanes.post(CommandLane::BackEnd, [&, i] {
        std::lock_guard lock(mutex);
        answered.push_back(i);  // runs right after command i answered
      });
    }
    gate.release();
  }
  for (std::size_t i = 0; i < futures.size(); ++i) {
    const CommandOutcome outcome = answer_of(futures[i]);
    ASSERT_TRUE(outcome.has_value()) << i << ": " << outcome.error();
    if (i % 3 == 2) {
      // The listing after category i - 2 holds every category created before it, and no later one.
      EXPECT_EQ(nlohmann::json::parse(*outcome).size(), i / 3 + 1) << i;
    }
  }
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return answered.size() == futures.size();
  }));
  std::lock_guard lock(mutex);
  std::vector<int> expected(futures.size());
  for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<int>(i);
  EXPECT_EQ(answered, expected);
}

TEST(CommandLanes, StoppingFinishesTheRunningCommandAndDropsTheQueuedOnesUnanswered) {
  OpenVault open;
  auto& [tmp, app, vault] = open;
  PageLanes page(*app);
  // The running job: held until released, it notes whether the stop had returned by its end.
  std::atomic<bool> held{false}, released{false}, stopped{false}, stopped_before_its_end{false};
  (void)page.lanes.post(CommandLane::BackEnd, [&] {
    held = true;
    while (!released) std::this_thread::sleep_for(1ms);
    stopped_before_its_end = stopped.load();
  });
  EXPECT_TRUE(eventually([&] { return held.load(); }));
  std::vector<std::future<CommandOutcome>> queued;
  for (const char* name : {"Un", "Deux", "Trois"})
    queued.push_back(page.send("category_create", args({{"name", name}, {"confidentiality", "NORMAL"}})));

  std::jthread closer([&] {
    page.lanes.stop();
    stopped = true;
  });
  // Once the lanes take no more jobs, the stop is under way: a stop that did not wait for the
  // running job would return now, before the job is released.
  EXPECT_TRUE(eventually([&] { return !page.lanes.post(CommandLane::Lock, [] {}); }));
  released = true;
  closer.join();
  EXPECT_FALSE(stopped_before_its_end.load());  // the running job was waited for
  for (auto& future : queued) {
    ASSERT_EQ(future.wait_for(kDeadline), std::future_status::ready);
    try {
      (void)future.get();
      ADD_FAILURE() << "a queued command ran after the stop";
    } catch (const std::future_error& error) {
      EXPECT_EQ(error.code(), std::future_errc::broken_promise);
    }
  }
  EXPECT_EQ(invoke(*app, "category_list").value(), "[]");
  // A lock sent after the stop is dropped too.
  auto late = page.send("vault_lock");
  EXPECT_THROW((void)late.get(), std::future_error);
  EXPECT_TRUE(state_of(*app).master_key.lock()->has_value());
}

// `count` media in category "c", two in three with a tag, for a listing that takes a while.
void add_collection(AppState& state, int count) {
  auto db = state.db.lock();
  ASSERT_TRUE(db->has_value());
  for (int t = 0; t < 5; ++t)
    ASSERT_TRUE((*db)->execute("INSERT INTO tags (id, name) VALUES (?1, ?1)", {"t" + std::to_string(t)}));
  ASSERT_TRUE((*db)->execute(
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ?1 - 1) "
      "INSERT INTO media (id, category_id, kind, name, object_path, original_hash, size_bytes, favorite, "
      "imported_at) SELECT 'm' || i, 'c', 'photo', 'nom ' || i, 'o' || i, 'h' || i, i, 0, i FROM n",
      {count}));
  ASSERT_TRUE((*db)->execute(
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ?1 - 1) "
      "INSERT INTO media_tags (media_id, tag_id) SELECT 'm' || i, 't' || (i % 5) FROM n WHERE i % 3 != 0",
      {count}));
}

TEST(CommandLanes, ALockFromThePageDuringALongListing) {
  // Enough rows for the listing's reader thread beside the writer.
  constexpr int kMedia = static_cast<int>(kListingRowsForTwoThreads) + 1000;
  OpenVault open;
  auto& [tmp, app, vault] = open;
  add_collection(state_of(*app), kMedia);
  PageLanes page(*app);
  for (int round = 0; round < 3; ++round) {
    if (round > 0) {
      ASSERT_EQ(invoke(*app, "vault_unlock", vault.unlock_args()).value(), "null");
    }
    std::atomic<bool> listing{false};
    (void)page.lanes.post(CommandLane::BackEnd, [&] { listing = true; });
    auto list = page.send("media_list", args({{"categoryId", "c"}}));
    // The change waits until the lock has answered: it meets the vault locked.
    BackEndGate gate(page.lanes, BackEndGate::Wait::no);
    auto rename = page.send("media_rename", args({{"mediaId", "m1"}, {"name", "après"}}));
    while (!listing) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(round * 5));
    auto lock = page.send("vault_lock");

    EXPECT_EQ(answer_of(lock), CommandOutcome("null"));
    gate.release();
    // The listing ran with the database before the lock took it, or found it gone.
    const CommandOutcome listed = answer_of(list);
    if (listed) {
      EXPECT_EQ(nlohmann::json::parse(*listed).size(), static_cast<std::size_t>(kMedia));
    } else {
      EXPECT_EQ(listed.error(), "coffre verrouillé");
    }
    EXPECT_EQ(error_of(answer_of(rename)), "coffre verrouillé");
    EXPECT_TRUE(is_cleared(state_of(*app)));
    EXPECT_EQ(vault.last_audit_event(), "lock");
  }
}

// Counts the chunk writes of an import, from its sealer threads.
class CountingWrites : public FileOps {
 public:
  ssize_t pwrite(int fd, const void* data, std::size_t size, off_t offset) override {
    ++writes_;
    return FileOps::pwrite(fd, data, size, offset);
  }
  int writes() const { return writes_.load(); }

 private:
  std::atomic<int> writes_{0};
};

// A file of `mib` MiB that sniffs as an MP4 video, each MiB different.
void write_large_video(const std::filesystem::path& path, int mib) {
  std::ofstream out(path, std::ios::binary);
  std::string block(1u << 20, 'v');
  for (int i = 0; i < mib; ++i) {
    std::memcpy(block.data() + 64, &i, sizeof i);
    if (i == 0) block.replace(0, 12, std::string("\0\0\0\x18" "ftypisom", 12));
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
}

TEST(CommandLanes, ALockFromThePageStopsALongImport) {
  constexpr int kMiB = 256;
  OpenVault open;
  auto& [tmp, app, vault] = open;
  const auto category = nlohmann::json::parse(
      invoke(*app, "category_create", args({{"name", "Films"}, {"confidentiality", "NORMAL"}})).value());
  write_large_video(tmp / "large.mp4", kMiB);
  PageLanes page(*app);
  CountingWrites ops;
  std::promise<CommandResult<std::string>> imported;
  (void)page.lanes.post(CommandLane::BackEnd, [&] {
    imported.set_value(import_media(state_of(*app), "ffmpeg", category.get<std::string>(), std::nullopt,
                                    (tmp / "large.mp4").string(), ops));
  });
  while (ops.writes() == 0) std::this_thread::sleep_for(1ms);
  auto lock = page.send("vault_lock");

  EXPECT_EQ(answer_of(lock), CommandOutcome("null"));
  EXPECT_TRUE(is_cleared(state_of(*app)));
  auto result = imported.get_future();
  ASSERT_EQ(result.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(result.get(), std::unexpected(std::string("coffre verrouillé")));
  EXPECT_LT(ops.writes(), kMiB / 2) << "the encryption went on after the lock";
  EXPECT_EQ(files_under(vault.vault_dir / "objects"), 0u);
  EXPECT_TRUE(vault.snapshot().media.empty());
  EXPECT_EQ(vault.last_audit_event(), "lock");
}

}  // namespace
}  // namespace ferrolanth
