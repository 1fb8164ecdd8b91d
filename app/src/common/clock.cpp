#include "common/clock.hpp"

#include <time.h>

namespace ferrolanth {

std::int64_t unix_now() noexcept {
  timespec ts{};
  if (::clock_gettime(CLOCK_REALTIME, &ts) != 0 || ts.tv_sec < 0) return 0;
  return static_cast<std::int64_t>(ts.tv_sec);
}

std::uint64_t unix_now_u64() noexcept { return static_cast<std::uint64_t>(unix_now()); }

}  // namespace ferrolanth
