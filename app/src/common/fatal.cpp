#include "common/fatal.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace ferrolanth {

void fatal(std::string_view message) noexcept {
  // One write(2) so that the line is not interleaved with another thread's output; _exit because
  // a fatal error may come from any thread while others hold locks that exit handlers would need.
  std::string line(message);
  line.push_back('\n');
  std::size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::_exit(kFatalExitCode);
}

}  // namespace ferrolanth
