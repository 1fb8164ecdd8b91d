// shell/ipc_protocol.hpp
// The texts exchanged with the page's bridge script: call replies, the framework's not-found error,
// event delivery, and the bookkeeping of the page's event listeners.
#pragma once

#include <jsc/jsc.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lib/invocation.hpp"
#include "shell/gobject_ptr.hpp"

namespace ferrolanth {

// The framework's answer to a command that nobody handles: "Command NAME not found".
std::string not_found_text(std::string_view command);

// Whether a call's value is read to check that it is JSON text before it goes to the page.
enum class ValueCheck {
  parse,  // a value that is not JSON text becomes an error (plugins, the framework's own calls)
  none,   // the value was written by the program's JSON writer (the dispatcher) and goes as it is
};

// The JSON text that the bridge turns into the call's outcome: {"ok":VALUE} resolves with VALUE,
// {"err":TEXT} rejects with TEXT. The value's own buffer becomes the reply: a listing of tens of
// megabytes is neither copied nor read again.
std::string reply_json(CommandOutcome outcome, ValueCheck check = ValueCheck::parse);

// Whether the outcome is a value that goes to the page another way than in the reply:
// a value of the program's JSON writer of kHeldAnswerMinBytes or more, in UTF-8. (A value that
// is not UTF-8 keeps the reply's road, whatever becomes of it there.)
bool is_held_value(const CommandOutcome& outcome, ValueCheck check);

// The reply that names a held answer instead of carrying it: {"fetch":ID}. The bridge reads the
// answer under that id through the page's scheme and resolves with its value.
std::string held_answer_reply(std::string_view id);

// The reply that names an answer handed to the page beside it, by the web process's extension:
// {"push":ID}, or {"push":ID,"parts":N} for an answer handed over in N parts (the texts of arrays,
// in order; see AnswerParts). The bridge resolves with the value delivered under that id: with
// parts, the array of their items.
std::string pushed_answer_reply(std::string_view id, std::size_t parts = 1);

// The error reply of a call whose parts were handed over under `id` before it failed:
// {"err":TEXT,"drop":ID}. The bridge forgets the parts and rejects with TEXT.
std::string dropped_parts_reply(std::string_view error, std::string_view id);

// The same JSON text in ASCII: every character past U+007F, which JSON holds only inside its
// strings, written as the escape \uXXXX (two for a character past U+FFFF), so that the text
// parses to the same values. Text that is not valid UTF-8 is given back as it is.
std::string ascii_json(std::string text);

// The reply as the JavaScript string that the bridge receives: its ascii_json, decoded once. Held
// in one byte per character, a listing of tens of megabytes reaches the page about a quarter
// sooner than its UTF-8 text. The text is handed over and released by the value.
GPtr<JSCValue> reply_value(JSCContext* context, std::string reply);

// The script that hands the event `name` with `payload_json` (JSON text; empty means null) to the
// listeners `ids` of the page; none when the payload is not JSON.
std::optional<std::string> event_script(std::string_view name, std::string_view payload_json,
                                        const std::vector<std::uint64_t>& ids);

// The listeners that one page has registered, by event name. Cleared when the page is replaced.
class EventListeners {
 public:
  void add(const std::string& event, std::uint64_t id) { ids_[event].insert(id); }
  void remove(const std::string& event, std::uint64_t id);
  std::vector<std::uint64_t> ids_for(const std::string& event) const;
  void clear() { ids_.clear(); }

 private:
  std::map<std::string, std::set<std::uint64_t>> ids_;
};

}  // namespace ferrolanth
