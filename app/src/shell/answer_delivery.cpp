#include "shell/answer_delivery.hpp"

#include <glib.h>

#include <atomic>
#include <chrono>
#include <utility>

#include "shell/main_loop.hpp"

namespace ferrolanth {

namespace {

// The sealed memory file holding an answer's text (ASCII JSON) for the page's extension, or no
// file when it cannot be made.
UniqueFd answer_file(std::string_view text) {
  auto file = sealed_memory_file("ferrolanth-answer", text);
  return file ? std::move(*file) : UniqueFd();
}

}  // namespace

// The parts of one call's answer handed to the page ahead of its reply: the id they go under and
// how many went. Counted on the command's thread, read on the GTK thread once the answer is there.
struct SentParts {
  const std::string id = new_answer_id();
  std::atomic<std::size_t> count{0};
};

PendingReply::PendingReply(std::unique_ptr<CallReply> reply, AnswerHold hold)
    : reply_(std::move(reply)), hold_(hold) {}

PendingReply::~PendingReply() {
  if (!answered_) answer(std::unexpected(std::string("the call ended without an answer")));
}

AnswerParts PendingReply::answer_parts() {
  if (!hold_.push_to) return {};
  parts_ = std::make_shared<SentParts>();
  return [parts = parts_, pusher = hold_.push_to](std::string text) {
    UniqueFd file = answer_file(ascii_json(std::move(text)));
    parts->count.fetch_add(1);
    post_to_main_loop([pusher, id = parts->id, file = std::move(file)]() mutable {
      pusher->hand_over(id, std::move(file));
    });
  };
}

void PendingReply::answer(CommandOutcome outcome, ValueCheck check) {
  if (std::exchange(answered_, true)) return;
  const bool large = hold_.store && is_held_value(outcome, check);
  std::string reply = parts_ && parts_->count.load() > 0 ? finish_parts(std::move(outcome))
                      : large                           ? hand_over(std::move(*outcome))
                                                        : reply_json(std::move(outcome), check);
  reply_->send(std::move(reply));
}

// Keeps the value for the page, which reads it through its scheme, and answers the reply that
// names it. Unread, it is forgotten once its lifetime ends. Held in ASCII, it decodes into a
// string of one byte per character, which the page parses faster.
std::string PendingReply::hold(std::string text) {
  std::string id = hold_.store->keep(hold_.view, std::move(text), AnswerStore::Clock::now());
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(hold_.store->lifetime()).count();
  g_timeout_add_seconds_full(
      G_PRIORITY_LOW, static_cast<guint>(seconds),
      [](gpointer store) {
        static_cast<AnswerStore*>(store)->forget_expired(AnswerStore::Clock::now());
        return G_SOURCE_REMOVE;
      },
      hold_.store, nullptr);
  return held_answer_reply(id);
}

// A large value goes to the page beside the reply when the page's extension is there and the
// value's memory file can be made, else it is held for the page to read. In ASCII either way: the
// page decodes it into strings of one byte per character, which it parses faster.
std::string PendingReply::hand_over(std::string value) {
  std::string text = ascii_json(std::move(value));
  if (hold_.push_to) {
    if (UniqueFd file = answer_file(text); file.valid()) return push(std::move(file));
  }
  return hold(std::move(text));
}

// Sends the memory file of the value to the page's extension under a new id and answers the
// reply that names it.
std::string PendingReply::push(UniqueFd file) {
  std::string id = new_answer_id();
  hold_.push_to->hand_over(id, std::move(file));
  return pushed_answer_reply(id);
}

// The reply of a call that sent parts ahead: its answer's array goes as the last part, or its
// error drops the parts.
std::string PendingReply::finish_parts(CommandOutcome outcome) {
  if (!outcome) return dropped_parts_reply(outcome.error(), parts_->id);
  hold_.push_to->hand_over(parts_->id, answer_file(ascii_json(std::move(*outcome))));
  return pushed_answer_reply(parts_->id, parts_->count.load() + 1);
}

}  // namespace ferrolanth
