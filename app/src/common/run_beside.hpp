// common/run_beside.hpp
// One piece of work run at once on the calling thread and on a few helper threads, each taking
// its own items from a shared source (an atomic index), joined before the call returns.
#pragma once

#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace ferrolanth {

// Runs `work` on up to `helpers` threads beside the calling one, then on the calling one, and
// waits for them all. A helper that cannot be started is not needed: the threads that run take
// what it would have done. `work` must be safe to run on several threads at once.
template <class Work>
void run_beside(std::size_t helpers, const Work& work) {
  std::vector<std::jthread> threads;
  for (std::size_t t = 0; t < helpers; ++t) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;
    }
  }
  work();
}

}  // namespace ferrolanth
