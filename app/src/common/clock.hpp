// common/clock.hpp
// The program's clock: whole unix seconds in a signed 64-bit integer, 0 before 1970. Every time
// the back end stores or compares (audit rows, creation, import and deletion times, the lockout
// state, token expiries, backup names) is taken by this rule.
#pragma once

#include <cstdint>
#include <ctime>

namespace ferrolanth {

// Seconds of a reading of the system clock: 0 when it lies before 1970-01-01 00:00:00 UTC,
// otherwise its whole seconds, the fraction dropped (never rounded).
[[nodiscard]] constexpr std::int64_t unix_seconds(const timespec& reading) noexcept {
  // A reading before the epoch has negative seconds (tv_nsec is always the positive remainder).
  return reading.tv_sec < 0 ? 0 : static_cast<std::int64_t>(reading.tv_sec);
}

// The current time from clock_gettime(CLOCK_REALTIME), by the rule above. Thread-safe.
[[nodiscard]] std::int64_t unix_now() noexcept;

// The same time unsigned, for the two times of the vault core's plain files (the header's
// created_at and the lockout state's locked_until_unix).
[[nodiscard]] inline std::uint64_t unix_now_u64() noexcept { return static_cast<std::uint64_t>(unix_now()); }

}  // namespace ferrolanth
