// common/fatal.hpp
// Fatal errors: conditions that are never an answer to the user (a failing random source, a thread
// or the application that cannot start). The one-line message goes to standard error and the
// process ends with exit code 101.
#pragma once

#include <string_view>

namespace ferrolanth {

inline constexpr int kFatalExitCode = 101;

// Writes `message` and a line break to standard error, then ends the process with code 101.
// Safe to call from any thread; never returns.
[[noreturn]] void fatal(std::string_view message) noexcept;

}  // namespace ferrolanth
