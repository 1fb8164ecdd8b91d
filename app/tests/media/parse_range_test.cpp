/*
 * Table tests of parse_range against a total size, which takes one range of the form first-last or
 * -suffix and returns a half-open ByteRange clipped to the total, or nullopt.
 */
#include "lib/parse_range.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ferrolanth {
namespace {

TEST(ParseRange, AcceptsOneRangeOfThePlainForm) {
  constexpr std::uint64_t kTotal = 1000;
  // The end is last + 1, clipped to the total: 500-2000 gives {500, 1000}, and -100 gives {900,
  // 1000}. Values up to 2^64 − 1 parse, and 2^64 is refused. A single leading '+' and leading
  // zeros are accepted. A first offset at or past the total, any space, a second range, another
  // unit or a different case refuses. With 10-5, the range {10, 6} ends before it starts.
  const struct {
    std::string value;
    std::optional<ByteRange> expected;
  } cases[] = {
      {"bytes=0-", ByteRange{0, 1000}},
      {"bytes=0-0", ByteRange{0, 1}},
      {"bytes=500-2000", ByteRange{500, 1000}},
      {"bytes=-100", ByteRange{900, 1000}},
      {"bytes=-5000", ByteRange{0, 1000}},
      {"bytes=+5-+9", ByteRange{5, 10}},
      {"bytes=999-", ByteRange{999, 1000}},
      {"bytes=10-5", ByteRange{10, 6}},
      {"bytes=-0", ByteRange{1000, 1000}},
      {"bytes=0-18446744073709551615", ByteRange{0, 1000}},
      {"bytes=0-18446744073709551614", ByteRange{0, 1000}},
      {"bytes=007-010", ByteRange{7, 11}},
      {"bytes=1000-", std::nullopt},
      {"bytes=5000-6000", std::nullopt},
      {"Bytes=0-10", std::nullopt},
      {"bytes= 0-10", std::nullopt},
      {"bytes=0-10 ", std::nullopt},
      {"bytes=0-10,20-30", std::nullopt},
      {"bytes=a-b", std::nullopt},
      {"bytes=-", std::nullopt},
      {"bytes=10", std::nullopt},
      {"bytes=", std::nullopt},
      {"bytes", std::nullopt},
      {"", std::nullopt},
      {"bytes=+-5", std::nullopt},
      {"bytes=++5-", std::nullopt},
      {"bytes=--5", std::nullopt},
      {"bytes=1-2-3", std::nullopt},
      {"bytes=0-18446744073709551616", std::nullopt},
      {"bytes=18446744073709551616-", std::nullopt},
      {"bytes=-18446744073709551616", std::nullopt},
      {"items=0-10", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(parse_range(c.value, kTotal), c.expected);
  }
}

// With a total of 0 every first offset is past the end, but a suffix still yields the empty range
// {0, 0}.
TEST(ParseRange, AnEmptyPlaintextHasNoRangeButSuffixes) {
  EXPECT_EQ(parse_range("bytes=0-", 0), std::nullopt);
  EXPECT_EQ(parse_range("bytes=-10", 0), (ByteRange{0, 0}));
}

}  // namespace
}  // namespace ferrolanth
