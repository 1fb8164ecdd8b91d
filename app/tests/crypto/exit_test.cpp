// A USB watcher thread may be sealing a snapshot while the process ends: the primitives must keep
// working through the exit handlers instead of crashing on freed library state.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "crypto/crypto.hpp"
#include "crypto/sha256.hpp"

namespace ferrolanth {
namespace {

TEST(ProcessExit, KeyDerivationAndHashingOnAnotherThreadDoNotCrashTheExit) {
  EXPECT_EXIT(
      {
        std::atomic<bool> started = false;
        std::thread([&started] {
          const KeyBytes master;
          for (;;) {
            (void)derive_subkey(master, kLabelDb);
            (void)sha256_hex("snapshot");
            started = true;
          }
        }).detach();
        while (!started) std::this_thread::yield();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace ferrolanth
