/*
 * Answers one page call exactly once: the part road exists only when the page has an extension,
 * and a call dropped unanswered is answered with an error.
 */
#include "shell/answer_delivery.hpp"

#include <utility>

#include "shell/answer_parts.hpp"

namespace ferrolanth {

PendingReply::PendingReply(std::unique_ptr<CallReply> reply, AnswerPusher* extension)
    : reply_(std::move(reply)), parted_(extension ? std::make_shared<PartedAnswer>(*extension) : nullptr) {}

PendingReply::~PendingReply() {
  if (!answered_) answer(std::unexpected(std::string("the call ended without an answer")));
}

ArrayFlush PendingReply::answer_flush() { return parted_ ? parted_->flush() : ArrayFlush(); }

void PendingReply::answer(CommandOutcome outcome, ValueCheck check) {
  // std::exchange sets the flag before sending, so any later answer returns here, the destructor's
  // included.
  if (std::exchange(answered_, true)) return;
  reply_->send(parted_ ? parted_->finish(std::move(outcome), check) : reply_json(std::move(outcome), check));
}

}  // namespace ferrolanth
