// lib/invocation.hpp
// One command call from the page, as the framework hands it to the dispatcher.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <utility>

namespace ferrolanth {

// A command's outcome: the JSON text of its value, or an error text (sent to the page as a JSON
// string, unchanged).
using CommandOutcome = std::expected<std::string, std::string>;

// Answers one page call exactly once. Answering again, or never, is a programming error: a second
// answer is ignored; a responder destroyed unanswered tells the framework through `on_drop`.
class Responder {
 public:
  using Callback = std::function<void(CommandOutcome)>;
  Responder() = default;
  explicit Responder(Callback callback) : callback_(std::move(callback)) {}
  Responder(Responder&&) noexcept = default;
  Responder& operator=(Responder&&) noexcept = default;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  void respond(CommandOutcome outcome) {
    if (auto cb = std::exchange(callback_, nullptr)) cb(std::move(outcome));
  }
  bool answered() const { return !callback_; }

 private:
  Callback callback_;
};

struct Invocation {
  std::string command;  // the name as the page sent it
  std::string payload;  // the raw JSON text of the arguments (normally one object)
  Responder responder;
};

}  // namespace ferrolanth
