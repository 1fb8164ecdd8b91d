// support/recording_app_handle.hpp
// An application handle for headless tests: it keeps the managed values like the framework does
// and records every emitted event instead of delivering it. Create it with std::make_shared: a
// USB watcher keeps a shared handle alive for as long as it runs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app_handle.hpp"
#include "support/eventually.hpp"

namespace ferrolanth::test {

struct EmittedEvent {
  std::string name;
  std::string payload_json;
};

// Thread-safe: events may come from watcher threads while the test reads them.
class RecordingAppHandle : public AppHandle {
 public:
  bool emit(std::string_view name, std::string_view payload_json) override {
    {
      std::lock_guard lock(mutex_);
      events_.push_back({std::string(name), std::string(payload_json)});
    }
    changed_.notify_all();
    return true;
  }

  std::vector<EmittedEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  std::size_t count(std::string_view name) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& e : events_) n += e.name == name ? 1 : 0;
    return n;
  }

  // Waits until at least `n` events named `name` were emitted, or `timeout` passed; answers
  // whether they were.
  bool wait_for(std::string_view name, std::size_t n, std::chrono::milliseconds timeout = kDeadline) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      std::size_t seen = 0;
      for (const auto& e : events_) seen += e.name == name ? 1 : 0;
      return seen >= n;
    });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<EmittedEvent> events_;
};

}  // namespace ferrolanth::test
