// shell/answer_delivery.hpp
// How the answer of one page call reaches the page: through the web process's extension in one or
// more parts when the page has it and the answer is large (answer_parts.hpp), else in the call's
// reply. Both end in the two small interfaces below, which the WebKit side implements
// (ipc_bridge.hpp, extension_link.hpp) and tests fake.
#pragma once

#include <memory>
#include <string>

#include "common/posix_file.hpp"
#include "lib/invocation.hpp"
#include "shell/ipc_protocol.hpp"

namespace ferrolanth {

// The reply of one call, as the page's bridge receives it. Used on the GTK thread only.
class CallReply {
 public:
  virtual ~CallReply() = default;
  // Returns `text` (the JSON text of the replies of ipc_protocol.hpp and answer_parts.hpp) to the
  // page's call. Called once.
  virtual void send(std::string text) = 0;
};

// The link of one page to its web process's extension, which takes answers beside the replies.
// Used on the GTK thread only; it outlives every call of its page.
class AnswerPusher {
 public:
  virtual ~AnswerPusher() = default;
  // Hands the sealed memory file of an answer's ASCII text, or of one of its parts, to the page
  // under `id`; an invalid file tells the page that the answer could not be read. Values handed
  // over keep their order, also with the replies sent after them.
  virtual void hand_over(const std::string& id, UniqueFd file) = 0;
};

class PartedAnswer;

// One page call waiting for its answer. It answers once; a call dropped unanswered (destroyed
// without answering) is answered with an error rather than left pending forever. It is answered and
// destroyed on the GTK thread only (a call answered from another thread reaches it through a
// ThreadBound); `extension`, the page's when it has one (else null), must outlive it.
class PendingReply {
 public:
  PendingReply(std::unique_ptr<CallReply> reply, AnswerPusher* extension);
  ~PendingReply();
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // The flush for a command's array writer, which sends a long array to the page in parts as it is
  // written (answer_parts.hpp); none when the page has no extension. Asked on the GTK thread before
  // the call runs; it runs on the command's thread.
  ArrayFlush answer_flush();

  // Answers the call; a second answer is ignored.
  void answer(CommandOutcome outcome, ValueCheck check = ValueCheck::Parse);

 private:
  std::unique_ptr<CallReply> reply_;
  std::shared_ptr<PartedAnswer> parted_;
  bool answered_ = false;
};

}  // namespace ferrolanth
