/*
 * Both helpers use one dump setting, since json_string only wraps its text in a JSON string value
 * first.
 */
#include "shell/json_dump.hpp"

namespace ferrolanth {

std::string json_dump(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string json_string(std::string_view text) { return json_dump(nlohmann::json(std::string(text))); }

}  // namespace ferrolanth
