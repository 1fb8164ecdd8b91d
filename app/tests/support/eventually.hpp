// support/eventually.hpp
// How long a test waits for something to happen: long enough for a loaded machine with two cores,
// twice that under the sanitizers, which slow every step. A wait returns as soon as its condition
// holds, so the deadline costs nothing when the test passes.
#pragma once

#include <chrono>
#include <thread>

namespace ferrolanth::test {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr std::chrono::seconds kDeadline{60};
#else
inline constexpr std::chrono::seconds kDeadline{30};
#endif

// Polls `condition` every 10 ms until it holds or `timeout` passed; answers whether it held.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds timeout = kDeadline) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace ferrolanth::test
