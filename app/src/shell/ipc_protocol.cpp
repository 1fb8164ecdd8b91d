#include "shell/ipc_protocol.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstring>

namespace ferrolanth {

using Json = nlohmann::json;

std::string not_found_text(std::string_view command) { return "Command " + std::string(command) + " not found"; }

std::string reply_json(CommandOutcome outcome, ValueCheck check) {
  if (!outcome) return R"({"err":)" + Json(outcome.error()).dump(-1, ' ', false, Json::error_handler_t::replace) + "}";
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

std::string ascii_json(std::string text) {
  std::size_t i = 0;
  // Most replies are long runs of ASCII: eight bytes at a time while none has its high bit set.
  while (i + 8 <= text.size()) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, sizeof word);
    if (word & 0x8080808080808080u) break;
    i += 8;
  }
  while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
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
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    const std::size_t length = (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
    if (length == 0 || i + length > text.size()) return text;
    std::uint32_t code = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return text;
      code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((length == 2 && code < 0x80) || (length == 3 && code < 0x800) || (length == 4 && code < 0x10000) ||
        code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
      return text;
    if (code >= 0x10000) {
      escape(0xD800 + ((code - 0x10000) >> 10));
      escape(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      escape(code);
    }
    i += length;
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
