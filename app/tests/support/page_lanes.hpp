// support/page_lanes.hpp
// Sends commands as the framework does once the window runs: each on its command's lane (the
// back-end thread or the lock lane), answered through a future. A command dropped unanswered (the
// lanes stopped before it started) leaves its future with std::future_errc::broken_promise.
#pragma once

#include <future>
#include <memory>
#include <string>
#include <utility>

#include "lib/command_lanes.hpp"
#include "lib/dispatcher.hpp"
#include "support/eventually.hpp"

namespace ferrolanth::test {

class PageLanes {
 public:
  explicit PageLanes(AppHandle& app) : app_(app) {}

  std::future<CommandOutcome> send(std::string command, std::string payload = "{}") {
    auto answered = std::make_shared<std::promise<CommandOutcome>>();
    std::future<CommandOutcome> future = answered->get_future();
    const auto lane = command_lane(command);
    if (!lane) throw std::invalid_argument("not a command: " + command);
    (void)lanes.post(*lane, [&app = app_, command = std::move(command), payload = std::move(payload), answered] {
      Responder responder([answered](CommandOutcome outcome) { answered->set_value(std::move(outcome)); });
      (void)invoke_handler(app, Invocation{command, payload, std::move(responder)});
    });
    return future;
  }

  CommandLanes lanes;

 private:
  AppHandle& app_;
};

// The outcome of a future that must be answered within `timeout`; throws otherwise.
inline CommandOutcome answer_of(std::future<CommandOutcome>& future,
                                std::chrono::milliseconds timeout = kDeadline) {
  if (future.wait_for(timeout) != std::future_status::ready) throw std::runtime_error("no answer in time");
  return future.get();
}

}  // namespace ferrolanth::test
