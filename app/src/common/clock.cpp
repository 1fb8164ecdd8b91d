#include "common/clock.hpp"

namespace ferrolanth {

std::int64_t unix_now() noexcept {
  timespec now{};
  // CLOCK_REALTIME cannot fail on Linux; a zeroed reading would give 0 all the same.
  clock_gettime(CLOCK_REALTIME, &now);
  return unix_seconds(now);
}

}  // namespace ferrolanth
