#include "common/core_dumps.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace ferrolanth {
namespace {

// What a process shows after forbid_core_dumps: whether it is dumpable, its core limits, and the
// soft core limit that a program it then starts reports.
struct Seen {
  int dumpable;
  rlim_t soft;
  rlim_t hard;
  std::string child_limit;
};

// Runs forbid_core_dumps in a child process (with the test-only variable set or not), after
// raising its soft core limit as far as the hard one allows, and answers what the child then saw.
Seen seen_in_child(bool keep_debuggable) {
  int out[2];
  EXPECT_EQ(pipe(out), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(out[0]);
    rlimit limit{};
    getrlimit(RLIMIT_CORE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_CORE, &limit);
    if (keep_debuggable) setenv(kKeepDebuggableVariable, "1", 1);
    else unsetenv(kKeepDebuggableVariable);
    forbid_core_dumps();
    getrlimit(RLIMIT_CORE, &limit);
    char child[64] = {};
    if (FILE* shell = popen("ulimit -c", "r")) {
      if (fgets(child, sizeof child, shell) == nullptr) child[0] = '\0';
      pclose(shell);
    }
    const std::string line = std::to_string(prctl(PR_GET_DUMPABLE)) + " " + std::to_string(limit.rlim_cur) + " " +
                             std::to_string(limit.rlim_max) + " " + child;
    (void)!write(out[1], line.data(), line.size());
    _exit(0);
  }
  close(out[1]);
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  Seen seen{};
  char child[64] = {};
  unsigned long long soft = 0, hard = 0;
  std::sscanf(text.c_str(), "%d %llu %llu %63s", &seen.dumpable, &soft, &hard, child);
  seen.soft = soft;
  seen.hard = hard;
  seen.child_limit = child;
  return seen;
}

TEST(ForbidCoreDumps, LeavesTheProcessUndumpableWithNoCoreLimitThatItsChildrenCanRaise) {
  const Seen seen = seen_in_child(false);
  EXPECT_EQ(seen.dumpable, 0);
  EXPECT_EQ(seen.soft, 0u);
  EXPECT_EQ(seen.hard, 0u);
  EXPECT_EQ(seen.child_limit, "0");
}

TEST(ForbidCoreDumps, LeavesAProcessOfTheTestsSettingAsItWas) {
  rlimit limit{};
  getrlimit(RLIMIT_CORE, &limit);
  const Seen seen = seen_in_child(true);
  EXPECT_EQ(seen.dumpable, 1);
  EXPECT_EQ(seen.soft, limit.rlim_max);
  EXPECT_EQ(seen.hard, limit.rlim_max);
}

}  // namespace
}  // namespace ferrolanth
