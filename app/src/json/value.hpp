// json/value.hpp
// Free-form JSON values (command arguments): a strict parse into nlohmann::json, and conversions
// of one value to a C++ type that convert nothing and refuse in the reader's words (describe.hpp),
// without a position ("invalid type: string \"3\", expected i64").
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.hpp"

namespace ferrolanth::json {

// Parses one JSON value under the reader's rules (white space, no byte-order mark, valid UTF-8,
// nesting limit). Of a key given twice in one object the last value stays. Each string of the
// text is copied once, into the value (the parse keeps no other copy, and wipes the value a
// repeated key replaces), so that wipe_texts can wipe every copy.
[[nodiscard]] std::expected<nlohmann::json, ReadError> parse_value(std::string_view text);

// A member of the object that a text holds, located by the text's structure alone (strings,
// brackets, separators): offsets into that text.
struct MemberSpan {
  std::string key;
  std::size_t object_begin = 0;  // the object's "{"
  std::size_t key_begin = 0;     // the key's opening quote
  std::size_t value_begin = 0;
  std::size_t value_end = 0;     // just past the value
};

// A text's members read one at a time, for a text that parse_value refuses as a whole.
struct Members {
  nlohmann::json values = nlohmann::json::object();  // the members whose value the reader accepts
  std::vector<MemberSpan> refused;                    // those whose value it refuses
};

// Reads the object that `text` holds member by member, so that a value the reader refuses (a lone
// surrogate, nesting past the limit, a number too large, text that is not JSON inside the value)
// is refused alone and the others are read as parse_value reads them (nesting counted from the
// object). Of a repeated key the last member stays. A member whose key the reader refuses names
// nothing and is left out. A text holding one JSON value of another kind gives no members. None
// when the text does not even have the structure of one JSON value. Strings are copied into the
// values once, as parse_value copies them; the work copies are wiped.
[[nodiscard]] std::optional<Members> read_members(std::string_view text);

// The reader's refusal of the value of `member`, a refused member of `text`, with the position
// where reading stopped in the whole of `text`.
[[nodiscard]] ReadError member_refusal(std::string_view text, const MemberSpan& member);

// Wipes every string inside `value`, at any depth (object keys excepted), leaving them empty:
// for values that held a secret, before they are released.
void wipe_texts(nlohmann::json& value) noexcept;

// What a value is, as the refusals name it: "string \"x\"", "integer `5`", "floating point `1.5`",
// "boolean `true`", "null", "sequence", "map".
[[nodiscard]] std::string describe(const nlohmann::json& value);

// A string only.
[[nodiscard]] std::expected<std::string, std::string> as_text(const nlohmann::json& value);
// Null (none) or a string.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> as_optional_text(const nlohmann::json& value);
// An integer without fraction or exponent from -9223372036854775808 to 9223372036854775807.
[[nodiscard]] std::expected<std::int64_t, std::string> as_i64(const nlohmann::json& value);
// true or false only.
[[nodiscard]] std::expected<bool, std::string> as_bool(const nlohmann::json& value);

}  // namespace ferrolanth::json
