// json/describe.hpp
// The words of the reader's type and range refusals: what was found ("string \"x\"", "integer
// `5`", "floating point `1.5`", "boolean `true`", "null", "sequence", "map"), what was expected,
// and the message built from both ("invalid type: string \"x\", expected i64").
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
// string "..." with \" \\ \n \r \t \0 escaped and the other control characters (C0, DEL, C1) as
// \u{hex}, the code point in lowercase hexadecimal without leading zeros (\u{1b}, \u{7f}, \u{85});
// everything else as it is.
std::string found_string(std::string_view value);
std::string found_signed(std::int64_t value);      // integer `-5`
std::string found_unsigned(std::uint64_t value);   // integer `5`
// floating point `...`: the fewest significant digits d (n of them) that read back as the same
// double, with k the decimal exponent that makes the value 0.d × 10^k: when n <= k <= 16 the
// digits, k - n zeros and ".0" (`1.0`, `1000.0`); when 0 < k < n and k <= 16 the digits with the
// point after the k-th (`1.5`); when -5 < k <= 0 "0.", -k zeros and the digits (`0.001`);
// otherwise the first digit, "." and the others if there are any, "e" and k - 1 (`1e20`,
// `1.5e-7`); zero is `0.0`; a "-" goes before a negative value.
std::string found_float(double value);
std::string found_bool(bool value);                // boolean `true`
inline constexpr std::string_view kFoundNull = "null";
inline constexpr std::string_view kFoundSequence = "sequence";
inline constexpr std::string_view kFoundMap = "map";

// "invalid type: FOUND, expected EXPECTED"
std::string invalid_type(std::string_view found, std::string_view expected);
// "invalid value: FOUND, expected EXPECTED" (an integer out of the field's range)
std::string invalid_value(std::string_view found, std::string_view expected);

}  // namespace ferrolanth::json
