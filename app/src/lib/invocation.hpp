// lib/invocation.hpp
// One command call from the page, as the framework hands it to the dispatcher.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <utility>

#include "lib/json_array_writer.hpp"

namespace ferrolanth {

// A command's outcome: the JSON text of its value, or an error text (sent to the page as a JSON
// string, unchanged).
using CommandOutcome = std::expected<std::string, std::string>;

// Answers one page call exactly once. Answering again, or never, is a programming error: a second
// answer is ignored; a responder destroyed unanswered tells the framework through the destruction
// of its callback. Not thread-safe: one thread at a time answers or destroys it; the framework's
// callback may run on any thread (a command's lane) and carries the answer to the GTK thread.
class Responder {
 public:
  using Callback = std::function<void(CommandOutcome)>;
  Responder() = default;
  // `flush`, when given, is offered the items of an answer that is a long array while the command
  // writes it (json_array_writer.hpp), on the command's thread, before its answer. The caller's
  // value is then the array of every item the flush took followed by those of the answer's own
  // array; after an error answer the items taken are to be dropped. Without it, the caller takes
  // every answer whole.
  explicit Responder(Callback callback, ArrayFlush flush = {})
      : callback_(std::move(callback)), flush_(std::move(flush)) {}
  Responder(Responder&&) noexcept = default;
  Responder& operator=(Responder&&) noexcept = default;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  void respond(CommandOutcome outcome) {
    if (auto cb = std::exchange(callback_, nullptr)) cb(std::move(outcome));
  }
  bool answered() const { return !callback_; }

  // The flush of a long array's items, or none when the caller takes the answer whole.
  const ArrayFlush* flush() const { return flush_ ? &flush_ : nullptr; }

 private:
  Callback callback_;
  ArrayFlush flush_;
};

// Where a command runs, off the GUI thread. The back-end thread runs every command of its lane one
// at a time, in the order the page sent them; the lock lane is a thread of its own beside it, so
// that a lock takes effect at once, also while a long command runs or waits (the commands are
// built for that: each step re-checks what it needs, as for a lock by the USB watcher).
enum class CommandLane : std::uint8_t { BackEnd, Lock };

struct Invocation {
  std::string command;  // the name as the page sent it
  std::string payload;  // the raw JSON text of the arguments (normally one object)
  Responder responder;
};

}  // namespace ferrolanth
