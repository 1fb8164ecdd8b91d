// shell/json_dump.hpp
// JSON text written with nlohmann for the page and the window's helpers: compact, and never
// failing on text that is not UTF-8 (its bad bytes become U+FFFD), since what the shell writes
// comes from the file system and the page as much as from the program.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace ferrolanth {

// The compact JSON text of `value`.
std::string json_dump(const nlohmann::json& value);

// The JSON string literal of `text`, quotes included.
std::string json_string(std::string_view text);

}  // namespace ferrolanth
