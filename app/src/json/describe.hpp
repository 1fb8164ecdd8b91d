// json/describe.hpp
// The words of the reader's type and range refusals, in serde_json's style: what was found
// ("string \"x\"", "integer `5`", "floating point `1.5`", "boolean `true`", "null", "sequence",
// "map") and the message built from it ("invalid type: string \"x\", expected i64").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ferrolanth::json {

// What the refusals say was expected, by kind of value.
inline constexpr std::string_view kExpectString = "a string";
inline constexpr std::string_view kExpectBool = "a boolean";
inline constexpr std::string_view kExpectSequence = "a sequence";
inline constexpr std::string_view kExpectI64 = "i64";
inline constexpr std::string_view kExpectU64 = "u64";
inline constexpr std::string_view kExpectU32 = "u32";
inline constexpr std::string_view kExpectU8 = "u8";

// Found values.
// string "..." as Rust's Debug form writes it: \" \\ \n \r \t \0 escaped, other control characters
// (C0, DEL, C1) as \u{hex}.
std::string found_string(std::string_view value);
std::string found_signed(std::int64_t value);      // integer `-5`
std::string found_unsigned(std::uint64_t value);   // integer `5`
std::string found_float(double value);             // floating point `1.0`, `1e20` (shortest form)
std::string found_bool(bool value);                // boolean `true`
inline constexpr std::string_view kFoundNull = "null";
inline constexpr std::string_view kFoundSequence = "sequence";
inline constexpr std::string_view kFoundMap = "map";

// "invalid type: FOUND, expected EXPECTED"
std::string invalid_type(std::string_view found, std::string_view expected);
// "invalid value: FOUND, expected EXPECTED" (an integer out of the field's range)
std::string invalid_value(std::string_view found, std::string_view expected);

}  // namespace ferrolanth::json
