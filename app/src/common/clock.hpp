// common/clock.hpp
// The system clock in whole unix seconds, the one time base of everything the program stores.
#pragma once

#include <cstdint>
#include <ctime>

namespace ferrolanth {

// The rule of unix_now applied to one reading of the clock: 0 before 1970-01-01 00:00:00 UTC (a
// reading before the epoch has negative seconds), otherwise the whole seconds, never rounded.
[[nodiscard]] constexpr std::int64_t unix_seconds(const timespec& reading) noexcept {
  return reading.tv_sec < 0 ? 0 : static_cast<std::int64_t>(reading.tv_sec);
}

// The current time in whole unix seconds (fraction dropped) from the realtime clock; 0 when the
// clock reads earlier than 1970. Safe from any thread.
[[nodiscard]] std::int64_t unix_now() noexcept;

// The same time as an unsigned value, for the two times of the vault's plain files.
[[nodiscard]] std::uint64_t unix_now_u64() noexcept;

}  // namespace ferrolanth
