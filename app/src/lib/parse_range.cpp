/*
 * Turns a single-range Range header value into half-open plaintext bytes: parse_number checks each
 * side, then parse_range picks the form by which side of the first dash is empty.
 */
#include "lib/parse_range.hpp"

#include <algorithm>
#include <limits>

namespace ferrolanth {
namespace {

std::optional<std::uint64_t> parse_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Checked before multiplying so that value * 10 + digit never wraps: after 1844674407370955161
    // only the digits 0 to 5 still pass, since the maximum is 18446744073709551615.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

std::optional<ByteRange> parse_range(std::string_view value, std::uint64_t total) {
  constexpr std::string_view kPrefix = "bytes=";
  if (!value.starts_with(kPrefix)) return std::nullopt;
  value.remove_prefix(kPrefix.size());
  // Only the first dash splits, so "bytes=1-2-3" leaves "2-3" as the last part, which parse_number
  // rejects; a comma-separated list fails the same way.
  const std::size_t dash = value.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view first = value.substr(0, dash);
  const std::string_view last = value.substr(dash + 1);

  if (!first.empty()) {
    const auto start = parse_number(first);
    if (!start || *start >= total) return std::nullopt;
    if (last.empty()) return ByteRange{*start, total};
    const auto last_position = parse_number(last);
    if (!last_position) return std::nullopt;
    // The last position is inclusive; its successor may not exist in 64 bits, and then total wins.
    const std::uint64_t end =
        *last_position == std::numeric_limits<std::uint64_t>::max() ? total : std::min(total, *last_position + 1);
    return ByteRange{*start, end};
  }
  if (last.empty()) return std::nullopt;
  const auto suffix = parse_number(last);
  if (!suffix) return std::nullopt;
  // A suffix larger than total starts at 0: with total 100, "-150" gives [0, 100), "-30" gives
  // [70, 100) and "-0" gives the empty [100, 100).
  return ByteRange{*suffix > total ? 0 : total - *suffix, total};
}

}  // namespace ferrolanth
