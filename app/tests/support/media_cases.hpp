// support/media_cases.hpp
// What the tests of the `media` scheme share: media content that sniffs as a video, and the Range
// values of a 1000-byte media with the answer each must get.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/bytes.hpp"

namespace ferrolanth::test {

// Content that sniffs as an MP4 video: an "ftyp" box, then bytes that never repeat.
inline std::string video_content(std::size_t size, std::uint64_t seed) {
  std::string bytes = std::string("\0\0\0\x18", 4) + "ftypisom";
  return bytes + pattern_bytes(size - bytes.size(), seed);
}

struct RangeCase {
  std::optional<std::string> range;  // the Range value, none for no Range field
  int status;
  std::size_t from, to;       // the body: content[from, to)
  const char* content_range;  // none for a 200
};

// A 1000-byte media: the values that give a range, and those that parse_range gives none for,
// answered with the whole media.
inline const std::vector<RangeCase>& range_cases_of_1000_bytes() {
  static const std::vector<RangeCase> cases = {
      {std::nullopt, 200, 0, 1000, nullptr},
      {"bytes=0-", 206, 0, 1000, "bytes 0-999/1000"},
      {"bytes=0-0", 206, 0, 1, "bytes 0-0/1000"},
      {"bytes=500-2000", 206, 500, 1000, "bytes 500-999/1000"},
      {"bytes=-100", 206, 900, 1000, "bytes 900-999/1000"},
      {"bytes=-5000", 206, 0, 1000, "bytes 0-999/1000"},
      {"bytes=+5-+9", 206, 5, 10, "bytes 5-9/1000"},
      {"bytes=100-115", 206, 100, 116, "bytes 100-115/1000"},
      {"bytes=10-5", 206, 0, 0, "bytes 10-5/1000"},
      {"bytes=-0", 206, 0, 0, "bytes 1000-999/1000"},
      {"bytes=0-18446744073709551615", 206, 0, 1000, "bytes 0-999/1000"},
      {"bytes=1000-", 200, 0, 1000, nullptr},
      {"bytes=5000-6000", 200, 0, 1000, nullptr},
      {"Bytes=0-10", 200, 0, 1000, nullptr},
      {"bytes= 0-10", 200, 0, 1000, nullptr},
      {"bytes=0-10,20-30", 200, 0, 1000, nullptr},
      {"bytes=1-2,", 200, 0, 1000, nullptr},
      {"bytes=a-b", 200, 0, 1000, nullptr},
      {"bytes=-", 200, 0, 1000, nullptr},
      {"bytes=10", 200, 0, 1000, nullptr},
      {"bytes=99999999999999999999-", 200, 0, 1000, nullptr},
      {"bytes=0-10\x01", 200, 0, 1000, nullptr},
      {"bytes=0-10\xC3\xA9", 200, 0, 1000, nullptr},
  };
  return cases;
}

}  // namespace ferrolanth::test
