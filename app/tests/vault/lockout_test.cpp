/*
 * Checks the failed-attempt lockout of a vault folder. It covers the delay each count of failures
 * earns, the pure step from one state to the next, and the compact JSON of a state. It also covers
 * the tolerant reader of the file lockout.state and record_failed_attempt, which reads that file,
 * steps the state and writes it back. Every missing, unreadable or invalid file reads as the zero
 * state. A write that cannot be made is dropped without an error.
 */
#include "vault/lockout.hpp"

#include <gtest/gtest.h>

#include <string>

#include "common/clock.hpp"
#include "support/bytes.hpp"
#include "support/temp_dir.hpp"

namespace ferrolanth {
namespace {

using test::read_bytes;
using test::TempDir;
using test::write_bytes;

// Counts up to 3 cost nothing. From 4 the delay is 2^(n-4) seconds, so 7 gives 8 and 9 gives 32.
// Every count from 10 up to the largest 32-bit value is capped at 900.
TEST(LockoutDelay, FollowsTheTable) {
  const std::pair<std::uint32_t, std::uint64_t> table[] = {
      {0, 0},  {1, 0},   {2, 0},   {3, 0},   {4, 1},      {5, 2},   {6, 4},
      {7, 8},  {8, 16},  {9, 32},  {10, 900}, {11, 900}, {1000, 900}, {4294967295u, 900},
  };
  for (auto [n, delay] : table) {
    EXPECT_EQ(lockout_delay_seconds(n), delay) << n;
  }
}

// The new count is the old one plus one, and the new end is now plus the delay of that new count,
// whatever the old end was: {8,5} at 1000 becomes 9 and 1000 + 32 = 1032.
TEST(NextLockoutState, CountsOnFromNowAndWrapsIn32Bits) {
  EXPECT_EQ(next_lockout_state({}, 1000), (LockoutState{1, 1000}));
  EXPECT_EQ(next_lockout_state({3, 0}, 1000), (LockoutState{4, 1001}));
  EXPECT_EQ(next_lockout_state({8, 5}, 1000), (LockoutState{9, 1032}));
  // A refusal that has run out does not reset the count.
  EXPECT_EQ(next_lockout_state({9, 10}, 1000), (LockoutState{10, 1900}));
  // The largest count wraps to 0, whose delay is 0, so the end is just now and the stored 5000 is
  // dropped.
  EXPECT_EQ(next_lockout_state({4294967295u, 5000}, 1000), (LockoutState{0, 1000}));
  // Count 21 earns 900 s, and now + 900 would pass the 64-bit range, so the end stops at
  // UINT64_MAX rather than wrapping.
  EXPECT_EQ(next_lockout_state({20, 0}, UINT64_MAX - 10), (LockoutState{21, UINT64_MAX}));
}

TEST(LockoutStateJson, IsCompactInFieldOrder) {
  EXPECT_EQ(lockout_state_json({7, 1700000000}), R"({"failed_count":7,"locked_until_unix":1700000000})");
  EXPECT_EQ(lockout_state_json({}), R"({"failed_count":0,"locked_until_unix":0})");
}

// A folder without the file and a folder that does not exist both give the zero state.
TEST(ReadLockoutState, MissingFileIsZero) {
  TempDir dir;
  EXPECT_EQ(read_lockout_state(dir.path()), LockoutState{});
  EXPECT_EQ(read_lockout_state(dir / "no-such-vault"), LockoutState{});
}

// Keys may come in any order beside unknown keys of any JSON. A two-element array gives the count
// then the end, and values reach each type's maximum.
TEST(ReadLockoutState, AcceptsOtherOrdersExtraKeysAndTheArrayForm) {
  TempDir dir;
  const std::pair<std::string, LockoutState> cases[] = {
      {R"({"failed_count":3,"locked_until_unix":99})", {3, 99}},
      {R"({"locked_until_unix":99,"failed_count":3})", {3, 99}},
      {R"({"failed_count":3,"note":{"x":[null]},"locked_until_unix":99})", {3, 99}},
      {"[3,0]", {3, 0}},
      {" \r\n\t[4294967295, 18446744073709551615]\n", {4294967295u, UINT64_MAX}},
  };
  for (const auto& [text, expected] : cases) {
    write_bytes(dir / "lockout.state", text);
    EXPECT_EQ(read_lockout_state(dir.path()), expected) << text;
  }
}

// Each of these reads as zero, not as an error. They cover a missing key, a negative,
// 32-bit-overflowing, fractional or quoted number, a repeated key, two documents, trailing text, a
// byte-order mark, arrays of the wrong length, and a valid state padded to over 70000 bytes.
TEST(ReadLockoutState, AnythingInvalidReadsAsZero) {
  TempDir dir;
  const std::string good = R"({"failed_count":3,"locked_until_unix":99})";
  const std::string invalid[] = {
      "",
      "null",
      R"({"locked_until_unix":99})",
      R"({"failed_count":-1,"locked_until_unix":99})",
      R"({"failed_count":4294967296,"locked_until_unix":99})",
      R"({"failed_count":3.0,"locked_until_unix":99})",
      R"({"failed_count":"3","locked_until_unix":99})",
      R"({"failed_count":3,"failed_count":3,"locked_until_unix":99})",
      good + good,
      good + " 1",
      "\xef\xbb\xbf" + good,
      "[3]",
      "[3,0,0]",
      good + std::string(70000, ' '),
  };
  for (const std::string& text : invalid) {
    write_bytes(dir / "lockout.state", text);
    EXPECT_EQ(read_lockout_state(dir.path()), LockoutState{}) << text.substr(0, 80);
  }
  // Every proper prefix of a valid state, from the empty file up, is refused.
  for (std::size_t n = 0; n < good.size(); ++n) {
    write_bytes(dir / "lockout.state", good.substr(0, n));
    EXPECT_EQ(read_lockout_state(dir.path()), LockoutState{}) << n;
  }
  for (std::size_t byte = 0; byte < good.size(); ++byte) {
    write_bytes(dir / "lockout.state", test::flip_bit(good, byte * 8 + byte % 8));
    (void)read_lockout_state(dir.path());  // valid or zero; never a crash
  }
}

// The first failure has delay 0, so its end falls between the clock readings taken around the
// call. The file holds exactly the compact JSON of what is read back.
TEST(RecordFailedAttempt, WritesTheNextStateFromNow) {
  TempDir dir;
  const std::uint64_t before = unix_now_u64();
  record_failed_attempt(dir.path());
  const std::uint64_t after = unix_now_u64();
  const LockoutState first = read_lockout_state(dir.path());
  EXPECT_EQ(first.failed_count, 1u);
  EXPECT_GE(first.locked_until_unix, before);
  EXPECT_LE(first.locked_until_unix, after);
  EXPECT_EQ(read_bytes(dir / "lockout.state"), lockout_state_json(first));

  // The fourth failure in a row refuses for 1 s, the ninth for 32 s, the tenth and later for 900 s.
  const std::pair<std::uint32_t, std::uint64_t> expected[] = {{2, 0},  {3, 0},  {4, 1},   {5, 2},   {6, 4},
                                                              {7, 8},  {8, 16}, {9, 32},  {10, 900}, {11, 900}};
  for (auto [count, delay] : expected) {
    const std::uint64_t t0 = unix_now_u64();
    record_failed_attempt(dir.path());
    const std::uint64_t t1 = unix_now_u64();
    const LockoutState state = read_lockout_state(dir.path());
    EXPECT_EQ(state.failed_count, count);
    EXPECT_GE(state.locked_until_unix, t0 + delay) << count;
    EXPECT_LE(state.locked_until_unix, t1 + delay) << count;
  }
}

// A stored count of 9 whose end has long passed steps to 10 and 900 s. The largest stored count
// wraps to 0 with no delay.
TEST(RecordFailedAttempt, ContinuesFromAStoredStateAndWraps) {
  TempDir dir;
  write_bytes(dir / "lockout.state", R"({"failed_count":9,"locked_until_unix":5})");
  const std::uint64_t before = unix_now_u64();
  record_failed_attempt(dir.path());
  LockoutState state = read_lockout_state(dir.path());
  EXPECT_EQ(state.failed_count, 10u);
  EXPECT_GE(state.locked_until_unix, before + 900);

  write_bytes(dir / "lockout.state", R"({"failed_count":4294967295,"locked_until_unix":5})");
  const std::uint64_t t0 = unix_now_u64();
  record_failed_attempt(dir.path());
  state = read_lockout_state(dir.path());
  EXPECT_EQ(state.failed_count, 0u);
  EXPECT_GE(state.locked_until_unix, t0);
  EXPECT_LE(state.locked_until_unix, unix_now_u64());
}

// Three cases pass without error: a vault path that is a file, a path whose parent is missing, and
// a lockout.state taken by a folder. No folder is created for the missing path.
TEST(RecordFailedAttempt, UnwritableStateIsDroppedSilently) {
  TempDir dir;
  write_bytes(dir / "file", "x");
  record_failed_attempt(dir / "file");  // the "vault folder" is a file
  record_failed_attempt(dir / "missing" / "vault");
  std::filesystem::create_directory(dir / "lockout.state");  // the state's name is taken by a folder
  record_failed_attempt(dir.path());
  EXPECT_EQ(read_lockout_state(dir.path()), LockoutState{});
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

}  // namespace
}  // namespace ferrolanth
