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
  Parse,  // a value that is not JSON text becomes an error (plugins, the framework's own calls)
  None,   // the value was written by the program's JSON writer (the dispatcher) and goes as it is
};

// The JSON text that the bridge turns into the call's outcome: {"ok":VALUE} resolves with VALUE,
// {"err":TEXT} rejects with TEXT. The value's own buffer becomes the reply: a listing of tens of
// megabytes is neither copied nor read again.
std::string reply_json(CommandOutcome outcome, ValueCheck check = ValueCheck::Parse);

// The reply as the JavaScript string that the bridge receives: its ASCII form (json::ascii_text),
// decoded once. Held in one byte per character, a listing of tens of megabytes reaches the page
// about a quarter sooner than its UTF-8 text. The text is handed over and released by the value.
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
