// shell/answer_delivery.hpp
// How the answer of one page call reaches the page: in the call's reply, or beside it through the
// web process's extension (whole, or in parts sent while the command still writes), or held for
// the page to read through its scheme. The roads end in the two small interfaces below, which the
// WebKit side implements (ipc_bridge.hpp, extension_link.hpp) and tests fake.
#pragma once

#include <memory>
#include <string>

#include "common/posix_file.hpp"
#include "lib/invocation.hpp"
#include "shell/answer_store.hpp"
#include "shell/ipc_protocol.hpp"

namespace ferrolanth {

// The reply of one call, as the page's bridge receives it. Used on the GTK thread only.
class CallReply {
 public:
  virtual ~CallReply() = default;
  // Returns `text` (the JSON text of ipc_protocol.hpp's replies) to the page's call. Called once.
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

// Where the large answers of a window's calls go: handed to its page by the web process's extension
// when the page has it (push_to), else held for the page to read through its scheme. Without a
// store (a page of the development server, which has neither) every answer goes in the reply.
struct AnswerHold {
  AnswerStore* store = nullptr;
  AnswerStore::Owner view = nullptr;
  AnswerPusher* push_to = nullptr;
};

struct SentParts;

// One page call waiting for its answer. It answers once; a call dropped unanswered (destroyed
// without answering) is answered with an error rather than left pending forever. It is answered and
// destroyed on the GTK thread only (a call answered from another thread reaches it through a
// ThreadBound); the store and the pusher of `hold` must outlive it.
class PendingReply {
 public:
  PendingReply(std::unique_ptr<CallReply> reply, AnswerHold hold);
  ~PendingReply();
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // Where the call's answer may go ahead in parts, straight to the page's extension: none when the
  // page has no extension. Asked on the GTK thread before the call runs; the parts' memory files
  // are made on the command's thread, and only their hand-over runs on the GTK thread (posted to
  // its main loop), in order and before the reply.
  AnswerParts answer_parts();

  // Answers the call; a second answer is ignored.
  void answer(CommandOutcome outcome, ValueCheck check = ValueCheck::parse);

 private:
  std::string hold(std::string text);
  std::string hand_over(std::string value);
  std::string push(UniqueFd file);
  std::string finish_parts(CommandOutcome outcome);

  std::unique_ptr<CallReply> reply_;
  AnswerHold hold_;
  std::shared_ptr<SentParts> parts_;
  bool answered_ = false;
};

}  // namespace ferrolanth
