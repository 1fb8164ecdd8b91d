// common/clock.hpp
// The system clock in whole unix seconds, the one time base of everything the program stores.
#pragma once

#include <cstdint>

namespace ferrolanth {

// The current time in whole unix seconds (fraction dropped) from the realtime clock; 0 when the
// clock reads earlier than 1970. Safe from any thread.
[[nodiscard]] std::int64_t unix_now() noexcept;

// The same time as an unsigned value, for the two times of the vault's plain files.
[[nodiscard]] std::uint64_t unix_now_u64() noexcept;

}  // namespace ferrolanth
