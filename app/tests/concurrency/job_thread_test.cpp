// The serial job thread: first posted first run, one at a time; stop lets the running job finish
// and drops the queued ones unrun. And the values bound to one thread: used and released there
// only, whichever thread answers or lets go of them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/job_thread.hpp"
#include "common/thread_bound.hpp"
#include "support/eventually.hpp"

namespace ferrolanth {
namespace {

using namespace std::chrono_literals;

// Sets `flag` when destroyed: tells a dropped job (destroyed unrun) from one that ran.
struct DropMark {
  std::shared_ptr<std::atomic<bool>> flag;
  explicit DropMark(std::shared_ptr<std::atomic<bool>> f) : flag(std::move(f)) {}
  DropMark(DropMark&& other) noexcept = default;
  ~DropMark() {
    if (flag) flag->store(true);
  }
};

TEST(JobThread, RunsJobsOneAtATimeInTheOrderPosted) {
  constexpr int kPosters = 4;
  constexpr int kJobs = 500;
  JobThread thread("test-jobs");
  std::mutex mutex;
  std::vector<std::pair<int, int>> ran;  // (poster, index), in the order run
  std::atomic<int> running{0};
  std::atomic<int> overlaps{0};
  {
    std::vector<std::jthread> posters;
    for (int p = 0; p < kPosters; ++p)
      posters.emplace_back([&, p] {
        for (int i = 0; i < kJobs; ++i)
          ASSERT_TRUE(thread.post([&, p, i] {
            if (running.fetch_add(1) != 0) overlaps.fetch_add(1);
            {
              std::lock_guard lock(mutex);
              ran.emplace_back(p, i);
            }
            running.fetch_sub(1);
          }));
      });
  }  // every poster has ended
  // A job posted last runs last: once it ran, every earlier one has.
  std::atomic<bool> last{false};
  ASSERT_TRUE(thread.post([&] { last = true; }));
  ASSERT_TRUE(test::eventually([&] { return last.load(); }));
  EXPECT_EQ(overlaps.load(), 0);
  std::lock_guard lock(mutex);
  ASSERT_EQ(ran.size(), static_cast<std::size_t>(kPosters * kJobs));
  std::vector<int> next(kPosters, 0);
  for (const auto& [p, i] : ran) EXPECT_EQ(i, next[p]++) << "poster " << p;
}

TEST(JobThread, StopLetsTheRunningJobFinishAndDropsTheQueuedOnes) {
  JobThread thread("test-stop");
  std::atomic<bool> started{false}, release{false}, finished{false};
  ASSERT_TRUE(thread.post([&] {
    started = true;
    while (!release) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(20ms);
    finished = true;
  }));
  std::vector<std::shared_ptr<std::atomic<bool>>> dropped;
  std::atomic<int> queued_ran{0};
  for (int i = 0; i < 3; ++i) {
    dropped.push_back(std::make_shared<std::atomic<bool>>(false));
    ASSERT_TRUE(thread.post([&, mark = DropMark(dropped.back())] { queued_ran.fetch_add(1); }));
  }
  EXPECT_TRUE(test::eventually([&] { return started.load(); }));

  std::atomic<bool> stopped{false};
  std::jthread stopper([&] {
    thread.stop();
    stopped = true;
  });
  // The queued jobs go at once; stop() waits for the running one.
  for (const auto& flag : dropped) EXPECT_TRUE(test::eventually([&] { return flag->load(); }));
  EXPECT_FALSE(stopped.load());
  release = true;
  stopper.join();
  EXPECT_TRUE(finished.load());
  EXPECT_EQ(queued_ran.load(), 0);

  auto late = std::make_shared<std::atomic<bool>>(false);
  EXPECT_FALSE(thread.post([&, mark = DropMark(late)] { queued_ran.fetch_add(1); }));
  EXPECT_TRUE(late->load());  // dropped unrun by post() itself
  EXPECT_EQ(queued_ran.load(), 0);
  thread.stop();  // a second stop does nothing
}

TEST(JobThread, AJobPostsToItsOwnThread) {
  JobThread thread("test-self");
  std::atomic<int> step{0};
  ASSERT_TRUE(thread.post([&] {
    EXPECT_TRUE(thread.post([&] { step = step == 1 ? 2 : -1; }));
    step = 1;  // the job it posted runs after this one ends
  }));
  ASSERT_TRUE(test::eventually([&] { return step != 0 && step != 1; }));
  EXPECT_EQ(step.load(), 2);
}

// Records the thread each use and the destruction ran on.
struct HomeProbe {
  std::atomic<int>* uses;
  std::atomic<std::thread::id>* destroyed_on;
  ~HomeProbe() { destroyed_on->store(std::this_thread::get_id()); }
};

TEST(ThreadBound, IsUsedOnceAndReleasedOnItsHomeThreadWhoeverFinishesIt) {
  JobThread home("test-home");
  std::thread::id home_id;
  home.post([&] { home_id = std::this_thread::get_id(); });
  const auto post_home = [&home](std::move_only_function<void()> work) { (void)home.post(std::move(work)); };

  for (const bool finished : {true, false}) {
    SCOPED_TRACE(finished ? "finished from many threads" : "let go unfinished");
    std::atomic<int> uses{0};
    std::atomic<std::thread::id> destroyed_on{};
    std::atomic<std::thread::id> used_on{};
    auto bound = std::make_shared<ThreadBound<HomeProbe>>(std::make_unique<HomeProbe>(&uses, &destroyed_on), post_home);
    {
      std::vector<std::jthread> others;
      for (int i = 0; i < 4; ++i)
        others.emplace_back([&, copy = bound]() mutable {
          if (finished)
            copy->finish([&](HomeProbe& probe) {
              probe.uses->fetch_add(1);
              used_on = std::this_thread::get_id();
            });
          copy.reset();  // the last owner may be any of these threads
        });
      bound.reset();
    }
    std::atomic<bool> drained{false};
    home.post([&] { drained = true; });
    ASSERT_TRUE(test::eventually([&] { return drained.load(); }));
    EXPECT_EQ(uses.load(), finished ? 1 : 0);
    if (finished) EXPECT_EQ(used_on.load(), home_id);
    EXPECT_EQ(destroyed_on.load(), home_id);
  }
}

}  // namespace
}  // namespace ferrolanth
