// lib/parse_range.hpp
// The one form of HTTP Range header that the `media` scheme honours: a single "bytes=" range,
// first-last, first- or -suffix, with plain decimal numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ferrolanth {

// Half-open: bytes [start, end) of the plaintext. end may lie at or before start (an empty range).
struct ByteRange {
  std::uint64_t start;
  std::uint64_t end;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// The range that `value` asks of a plaintext of `total` bytes, or none when the value is not one
// range of the accepted form or its start lies at or beyond `total`. A number is an optional "+"
// and decimal digits, below 2^64. "a-b" gives [a, min(total, b + 1)), "a-" gives [a, total), "-n"
// the last n bytes (all of them when n exceeds total).
[[nodiscard]] std::optional<ByteRange> parse_range(std::string_view value, std::uint64_t total);

}  // namespace ferrolanth
