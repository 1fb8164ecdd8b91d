#include "shell/ipc_protocol.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>

#include "common/utf8.hpp"
#include "shell/answer_store.hpp"

namespace ferrolanth {

using Json = nlohmann::json;

std::string not_found_text(std::string_view command) { return "Command " + std::string(command) + " not found"; }

namespace {

std::string json_string(std::string_view text) {
  return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string naming_reply(std::string_view road, std::string_view id) {
  return "{\"" + std::string(road) + "\":" + json_string(id) + "}";
}

}  // namespace

std::string reply_json(CommandOutcome outcome, ValueCheck check) {
  if (!outcome) return R"({"err":)" + json_string(outcome.error()) + "}";
  std::string& value = *outcome;
  if (value.empty()) return R"({"ok":null})";
  if (check == ValueCheck::parse && !Json::accept(value))
    return R"({"err":"the command answered a value that is not JSON"})";
  // Shifted within the value's own buffer when it has room, as a buffer grown by doubling mostly
  // has: no second buffer of the answer's size.
  value.insert(0, R"({"ok":)");
  value.push_back('}');
  return std::move(value);
}

bool is_held_value(const CommandOutcome& outcome, ValueCheck check) {
  return outcome && check == ValueCheck::none && outcome->size() >= kHeldAnswerMinBytes && valid_utf8(*outcome);
}

std::string held_answer_reply(std::string_view id) { return naming_reply("fetch", id); }

std::string pushed_answer_reply(std::string_view id, std::size_t parts) {
  if (parts == 1) return naming_reply("push", id);
  return R"({"push":)" + json_string(id) + R"(,"parts":)" + std::to_string(parts) + "}";
}

std::string dropped_parts_reply(std::string_view error, std::string_view id) {
  return R"({"err":)" + json_string(error) + R"(,"drop":)" + json_string(id) + "}";
}

std::string ascii_json(std::string text) {
  std::size_t i = ascii_run_end(text, 0);
  if (i == text.size()) return text;

  std::string out;
  out.reserve(text.size() + text.size() / 8);
  out.append(text, 0, i);
  const auto escape = [&out](std::uint32_t unit) {
    static constexpr char kHex[] = "0123456789abcdef";
    const char digits[] = {'\\', 'u', kHex[(unit >> 12) & 15], kHex[(unit >> 8) & 15], kHex[(unit >> 4) & 15],
                           kHex[unit & 15]};
    out.append(digits, sizeof digits);
  };
  while (i < text.size()) {
    const Utf8Char c = decode_utf8(text, i);
    if (c.length == 0) return text;
    if (c.code_point >= 0x10000) {
      escape(0xD800 + ((c.code_point - 0x10000) >> 10));
      escape(0xDC00 + ((c.code_point - 0x10000) & 0x3FF));
    } else {
      escape(c.code_point);
    }
    const std::size_t run_end = ascii_run_end(text, i + c.length);
    out.append(text, i + c.length, run_end - i - c.length);
    i = run_end;
  }
  return out;
}

GPtr<JSCValue> reply_value(JSCContext* context, std::string reply) {
  // The bytes stay with the string, which GLib frees with the GBytes.
  auto owned = std::make_unique<std::string>(ascii_json(std::move(reply)));
  const std::string& text = *owned;
  g_autoptr(GBytes) bytes = g_bytes_new_with_free_func(
      text.data(), text.size(), [](gpointer string) { delete static_cast<std::string*>(string); }, owned.release());
  return adopt(jsc_value_new_string_from_bytes(context, bytes));
}

std::optional<std::string> event_script(std::string_view name, std::string_view payload_json,
                                        const std::vector<std::uint64_t>& ids) {
  std::string payload = payload_json.empty() ? "null" : std::string(payload_json);
  if (!Json::accept(payload)) return std::nullopt;
  const auto text = [](std::string_view s) {
    return Json(std::string(s)).dump(-1, ' ', false, Json::error_handler_t::replace);
  };
  return "window.__FERROLANTH_IPC__.deliver(" + text(name) + "," + text(payload) + "," + Json(ids).dump() + ");";
}

void EventListeners::remove(const std::string& event, std::uint64_t id) {
  auto it = ids_.find(event);
  if (it == ids_.end()) return;
  it->second.erase(id);
  if (it->second.empty()) ids_.erase(it);
}

std::vector<std::uint64_t> EventListeners::ids_for(const std::string& event) const {
  auto it = ids_.find(event);
  if (it == ids_.end()) return {};
  return {it->second.begin(), it->second.end()};
}

}  // namespace ferrolanth
