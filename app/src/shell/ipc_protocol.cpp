#include "shell/ipc_protocol.hpp"

#include <nlohmann/json.hpp>

namespace ferrolanth {

using Json = nlohmann::json;

std::string not_found_text(std::string_view command) { return "Command " + std::string(command) + " not found"; }

std::string reply_json(const CommandOutcome& outcome) {
  if (!outcome) return R"({"err":)" + Json(outcome.error()).dump(-1, ' ', false, Json::error_handler_t::replace) + "}";
  const std::string& value = outcome.value();
  if (value.empty()) return R"({"ok":null})";
  if (!Json::accept(value)) return R"({"err":"the command answered a value that is not JSON"})";
  return R"({"ok":)" + value + "}";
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
