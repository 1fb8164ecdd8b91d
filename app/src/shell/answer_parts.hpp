// shell/answer_parts.hpp
// The road of a large answer beside its reply: handed to the page by the web process's extension
// in one or more parts, each the sealed memory file of the ASCII text of a JSON value, all under
// one id, then a reply that names the id and the count. The script-message reply carries a string
// of tens of megabytes into the page slowly (about 2.5 s for 22 MB); a memory file crosses the
// process boundary as one descriptor. A long array goes in parts of about kAnswerPartBytes while
// the command still writes it, so that the page parses each part while the next is written; the
// last part is the array that the command answers. This module alone knows the parts' size, their
// framing and the replies that name them.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "lib/invocation.hpp"
#include "shell/answer_delivery.hpp"
#include "shell/ipc_protocol.hpp"

namespace ferrolanth {

// The items of a long array are cut into parts once they hold this many bytes: a part is the array
// of those items, at least this long and shorter by at most one item more.
inline constexpr std::size_t kAnswerPartBytes = 1024 * 1024;

// A whole value of this many bytes or more goes beside the reply as one part; smaller ones travel
// in the reply, where the hand-over would cost more than it saves.
inline constexpr std::size_t kPartedAnswerMinBytes = 256 * 1024;

// Whether a value that sent no parts goes beside the reply as one part: a value of the program's
// JSON writer of kPartedAnswerMinBytes or more, in UTF-8. (A value that is not UTF-8 keeps the
// reply's road, whatever becomes of it there.)
bool is_parted_value(const CommandOutcome& outcome, ValueCheck check);

// A new id for an answer: 128 random bits from the crypto module's random source, in hexadecimal.
std::string new_answer_id();

// The reply that names an answer handed over in `parts` parts under `id`: {"push":ID} for one,
// {"push":ID,"parts":N} for more. The bridge resolves with the value delivered under that id: with
// parts, the array of their items, in order.
std::string pushed_answer_reply(std::string_view id, std::size_t parts = 1);

// The error reply of a call whose parts were handed over under `id` before it failed:
// {"err":TEXT,"drop":ID}. The bridge forgets the parts and rejects with TEXT.
std::string dropped_parts_reply(std::string_view error, std::string_view id);

// One call's answer on this road, for a page whose extension is `extension` (which must outlive
// it). Made and finished on the GTK thread; its flush runs on the command's thread.
class PartedAnswer : public std::enable_shared_from_this<PartedAnswer> {
 public:
  explicit PartedAnswer(AnswerPusher& extension) : extension_(extension) {}
  PartedAnswer(const PartedAnswer&) = delete;
  PartedAnswer& operator=(const PartedAnswer&) = delete;

  // The flush for the command's array writer: it takes the items once they hold kAnswerPartBytes,
  // makes the memory file of their array on the command's thread and posts its hand-over to the
  // GTK thread's main loop, where it runs in order and before the reply. The answer must be held
  // by a shared_ptr; the flush keeps it.
  ArrayFlush flush();

  // The reply to the call, once its outcome is there. After parts, a value goes as the last part
  // and an error drops the parts; without parts, a value that is_parted_value goes as the one part
  // (in the reply still when its memory file cannot be made), any other outcome in the reply
  // (reply_json). Called once.
  std::string finish(CommandOutcome outcome, ValueCheck check);

 private:
  AnswerPusher& extension_;
  const std::string id_ = new_answer_id();
  // Counted on the command's thread, read on the GTK thread once the answer is there.
  std::atomic<std::size_t> sent_{0};
};

}  // namespace ferrolanth
