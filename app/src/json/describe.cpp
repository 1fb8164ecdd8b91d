/*
 * Turns found values into the words of refusal messages and joins them with what was expected.
 * Strings get their quotes, backslashes and control characters escaped, and integers and booleans
 * are labelled. A double is rebuilt from its shortest scientific form into plain decimals or an
 * exponent. invalid_type and invalid_value put a found text and an expected text into one
 * sentence.
 */
#include "json/describe.hpp"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

namespace ferrolanth::json {

std::string found_string(std::string_view value) {
  auto escaped = [](unsigned code) {
    char buf[12];
    std::snprintf(buf, sizeof buf, "\\u{%x}", code);
    return std::string(buf);
  };
  std::string out = "string \"";
  for (std::size_t i = 0; i < value.size(); ++i) {
    const auto c = static_cast<unsigned char>(value[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += escaped(c);
        } else if (c == 0xc2 && i + 1 < value.size() && static_cast<unsigned char>(value[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(value[i + 1]) <= 0x9f) {
          out += escaped(static_cast<unsigned char>(value[++i]));  // C1 controls, U+0080 to U+009F
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string found_signed(std::int64_t value) { return "integer `" + std::to_string(value) + "`"; }

std::string found_unsigned(std::uint64_t value) { return "integer `" + std::to_string(value) + "`"; }

std::string found_float(double value) {
  // The shortest digits that read back as the same double, laid out as describe.hpp says: plain
  // decimals with ".0" for moderate exponents, scientific notation beyond them.
  char sci[64];
  // Without a precision, scientific to_chars gives the shortest digits that read back as the same
  // double, e.g. 1500.0 as "1.5e+03".
  auto [end, ec] = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
  if (ec != std::errc()) return "floating point `?`";
  std::string_view s(sci, static_cast<std::size_t>(end - sci));
  std::string sign;
  if (!s.empty() && s.front() == '-') {
    sign = "-";
    s.remove_prefix(1);
  }
  const std::size_t e_pos = s.find('e');
  std::string digits;
  for (char c : s.substr(0, e_pos)) {
    if (c != '.') digits.push_back(c);
  }
  const int exponent = std::atoi(std::string(s.substr(e_pos + 1)).c_str());
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const int length = static_cast<int>(digits.size());
  // For 1500.0, digits "15" and exponent 3 give kk 4 and "1500.0"; for 0.001, digits "1" and
  // exponent -3 give kk -2 and "0.001"; for 1.5e-7, kk -6 falls through to "1.5e-7".
  const int kk = exponent + 1;  // position of the decimal point after the first digit
  std::string text;
  // Zero's digits are "0"; a negative zero keeps its "-" and reads "-0.0".
  if (digits == "0") {
    text = "0.0";
  } else if (length <= kk && kk <= 16) {
    text = digits + std::string(static_cast<std::size_t>(kk - length), '0') + ".0";
  } else if (0 < kk && kk <= 16) {
    text = digits.substr(0, static_cast<std::size_t>(kk)) + "." + digits.substr(static_cast<std::size_t>(kk));
  } else if (-5 < kk && kk <= 0) {
    text = "0." + std::string(static_cast<std::size_t>(-kk), '0') + digits;
  } else if (length == 1) {
    text = digits + "e" + std::to_string(kk - 1);
  } else {
    text = digits.substr(0, 1) + "." + digits.substr(1) + "e" + std::to_string(kk - 1);
  }
  return "floating point `" + sign + text + "`";
}

std::string found_bool(bool value) { return value ? "boolean `true`" : "boolean `false`"; }

std::string invalid_type(std::string_view found, std::string_view expected) {
  std::string out = "invalid type: ";
  out += found;
  out += ", expected ";
  out += expected;
  return out;
}

std::string invalid_value(std::string_view found, std::string_view expected) {
  std::string out = "invalid value: ";
  out += found;
  out += ", expected ";
  out += expected;
  return out;
}

}  // namespace ferrolanth::json
