/*
 * unix_seconds turns a timespec into whole seconds by dropping the nanoseconds, with zero for the
 * shown instants before the epoch. unix_now reads the real-time clock.
 */
#include "common/clock.hpp"

#include <gtest/gtest.h>

namespace ferrolanth {
namespace {

TEST(UnixNow, DropsTheFractionAndGivesZeroBefore1970) {
  EXPECT_EQ(unix_seconds(timespec{-1, 0}), 0);            // 1969-12-31 23:59:59
  EXPECT_EQ(unix_seconds(timespec{-1, 999999999}), 0);    // a nanosecond before the epoch
  EXPECT_EQ(unix_seconds(timespec{0, 999000000}), 0);     // 1970-01-01 00:00:00.999
  EXPECT_EQ(unix_seconds(timespec{1, 0}), 1);
  EXPECT_EQ(unix_seconds(timespec{1700000000, 999999999}), 1700000000);
}

TEST(UnixNow, ReadsTheRealTimeClock) {
  timespec before{};
  clock_gettime(CLOCK_REALTIME, &before);
  const std::int64_t now = unix_now();
  EXPECT_GE(now, before.tv_sec);
  // The 5-second window allows for a slow run while still catching a clock other than the
  // real-time one.
  EXPECT_LE(now, before.tv_sec + 5);
}

}  // namespace
}  // namespace ferrolanth
