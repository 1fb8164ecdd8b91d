/*
 * Builds the replies and memory files of the part road. flush() cuts a long array into parts on
 * the command's thread, counts each in sent_ and posts its hand-over to the main loop. finish()
 * runs on the GTK thread and reads that count to choose among a last part, a drop reply, a single
 * part or a plain reply.
 */
#include "shell/answer_parts.hpp"

#include "common/hex.hpp"
#include "common/posix_file.hpp"
#include "common/utf8.hpp"
#include "crypto/crypto.hpp"
#include "json/writer.hpp"
#include "shell/json_dump.hpp"
#include "shell/main_loop.hpp"

namespace ferrolanth {

namespace {

constexpr std::size_t kIdBytes = 16;

// The sealed memory file holding an answer's text (ASCII JSON) for the page's extension, or no
// file when it cannot be made.
UniqueFd answer_file(std::string_view text) {
  auto file = sealed_memory_file("ferrolanth-answer", text);
  // A file that cannot be made becomes an invalid UniqueFd, which hand_over still passes on so the
  // page learns that the part could not be read.
  return file ? std::move(*file) : UniqueFd();
}

}  // namespace

bool is_parted_value(const CommandOutcome& outcome, ValueCheck check) {
  return outcome && check == ValueCheck::None && outcome->size() >= kPartedAnswerMinBytes && valid_utf8(*outcome);
}

std::string new_answer_id() { return to_hex(random_bytes(kIdBytes)); }

std::string pushed_answer_reply(std::string_view id, std::size_t parts) {
  std::string reply = R"({"push":)" + json_string(id);
  if (parts != 1) reply += R"(,"parts":)" + std::to_string(parts);
  return reply + "}";
}

std::string dropped_parts_reply(std::string_view error, std::string_view id) {
  return R"({"err":)" + json_string(error) + R"(,"drop":)" + json_string(id) + "}";
}

ArrayFlush PartedAnswer::flush() {
  return [self = shared_from_this()](std::string_view items) {
    // Below kAnswerPartBytes the items are not taken, and the flush answers false.
    if (items.size() < kAnswerPartBytes) return false;
    std::string part;
    part.reserve(items.size() + 2);
    part.push_back('[');
    part.append(items);
    part.push_back(']');
    UniqueFd file = answer_file(json::ascii_text(std::move(part)));
    // The count rises before the hand-over is posted, so finish, which reads sent_ once the
    // outcome is there, counts every part queued ahead of the reply.
    self->sent_.fetch_add(1);
    post_to_main_loop([self, file = std::move(file)]() mutable { self->extension_.hand_over(self->id_, std::move(file)); });
    return true;
  };
}

std::string PartedAnswer::finish(CommandOutcome outcome, ValueCheck check) {
  const std::size_t sent = sent_.load();
  if (sent > 0) {
    if (!outcome) return dropped_parts_reply(outcome.error(), id_);
    extension_.hand_over(id_, answer_file(json::ascii_text(std::move(*outcome))));
    // The final value is one more part: two flushed parts and the value give
    // {"push":ID,"parts":3}.
    return pushed_answer_reply(id_, sent + 1);
  }
  if (is_parted_value(outcome, check)) {
    // In ASCII: the page decodes it into a string of one byte per character, which it parses faster.
    std::string text = json::ascii_text(std::move(*outcome));
    if (UniqueFd file = answer_file(text); file.valid()) {
      extension_.hand_over(id_, std::move(file));
      return pushed_answer_reply(id_);
    }
    // The outcome's text was already moved into `text`, so that ASCII text goes in the reply.
    return reply_json(std::move(text), check);
  }
  return reply_json(std::move(outcome), check);
}

}  // namespace ferrolanth
