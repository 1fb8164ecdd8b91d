/*
 * Builds the texts that go to the page's bridge script. reply_json wraps a command outcome as
 * {"ok":...} or {"err":...}. reply_value turns that text into a JavaScript string whose bytes stay
 * in the string's own buffer. event_script builds the delivery call for an event. EventListeners
 * maps each event name to the listener ids that a page has registered.
 */
#include "shell/ipc_protocol.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>

#include "json/writer.hpp"
#include "shell/json_dump.hpp"

namespace ferrolanth {

using Json = nlohmann::json;

// Example: "open" gives "Command open not found".
std::string not_found_text(std::string_view command) { return "Command " + std::string(command) + " not found"; }

std::string reply_json(CommandOutcome outcome, ValueCheck check) {
  // The error text is escaped as a JSON string, so quotes in it cannot break the reply.
  if (!outcome) return R"({"err":)" + json_string(outcome.error()) + "}";
  std::string& value = *outcome;
  // An empty value means null: {"ok":null}.
  if (value.empty()) return R"({"ok":null})";
  if (check == ValueCheck::Parse && !Json::accept(value))
    return R"({"err":"the command answered a value that is not JSON"})";
  // Shifted within the value's own buffer when it has room, as a buffer grown by doubling mostly
  // has: no second buffer of the answer's size.
  value.insert(0, R"({"ok":)");
  value.push_back('}');
  // `value` refers into the by-value parameter, so moving it hands the caller that same buffer,
  // e.g. "[1,2]" becomes {"ok":[1,2]}.
  return std::move(value);
}

GPtr<JSCValue> reply_value(JSCContext* context, std::string reply) {
  // The bytes stay with the string, which GLib frees with the GBytes.
  auto owned = std::make_unique<std::string>(json::ascii_text(std::move(reply)));
  const std::string& text = *owned;
  // `text` refers to the heap string and not to the unique_ptr, so its data stays valid whichever
  // argument is evaluated first. The free function deletes the string when the last GBytes
  // reference goes.
  g_autoptr(GBytes) bytes = g_bytes_new_with_free_func(
      text.data(), text.size(), [](gpointer string) { delete static_cast<std::string*>(string); }, owned.release());
  return adopt(jsc_value_new_string_from_bytes(context, bytes));
}

std::optional<std::string> event_script(std::string_view name, std::string_view payload_json,
                                        const std::vector<std::uint64_t>& ids) {
  // Example: "x", {"a":1} and ids {3} give window.__FERROLANTH_IPC__.deliver("x","{\"a\":1}",[3]);
  // the payload travels as a string literal of its JSON text.
  std::string payload = payload_json.empty() ? "null" : std::string(payload_json);
  if (!Json::accept(payload)) return std::nullopt;
  return "window.__FERROLANTH_IPC__.deliver(" + json_string(name) + "," + json_string(payload) + "," +
         Json(ids).dump() + ");";
}

void EventListeners::remove(const std::string& event, std::uint64_t id) {
  auto it = ids_.find(event);
  if (it == ids_.end()) return;
  it->second.erase(id);
  // An event whose last id is removed is erased, so no name maps to an empty set; an unknown event
  // or id changes nothing.
  if (it->second.empty()) ids_.erase(it);
}

std::vector<std::uint64_t> EventListeners::ids_for(const std::string& event) const {
  auto it = ids_.find(event);
  if (it == ids_.end()) return {};
  // The ids come out in ascending order, as the set holds them.
  return {it->second.begin(), it->second.end()};
}

}  // namespace ferrolanth
