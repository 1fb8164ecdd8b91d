/*
 * Tests build_context_on_thread, which runs a context builder on another thread and returns the
 * context it builds. It also tests, when the build defines the executable's path, how the whole
 * program ends when no display can be opened. The first test records the worker thread's stack
 * size and name from inside the builder. The second uses gtest death tests, because a failed or
 * throwing build ends the process with code 101 and a single fixed line on stderr. The program
 * test spawns the executable with a minimal environment and checks its exit status and stderr.
 */
#include "shell/run.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/temp_dir.hpp"

extern char** environ;

namespace ferrolanth {
namespace {

TEST(ContextThread, BuildsOnANamedThreadWithAnEightMebibyteStack) {
  std::size_t stack = 0;
  char name[32] = {};
  pthread_t caller = pthread_self();
  bool other_thread = false;
  AppContext ctx = build_context_on_thread([&]() -> std::expected<AppContext, std::string> {
    pthread_attr_t attr;
    // pthread_getattr_np reports the attributes of the running thread, so the stack size read next
    // is the size the thread actually got.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    pthread_getname_np(pthread_self(), name, sizeof name);
    other_thread = !pthread_equal(caller, pthread_self());
    return build_generated_context();
  });
  EXPECT_TRUE(other_thread);
  // Checked as a lower bound because the platform may round the requested stack size up.
  EXPECT_GE(stack, 8u * 1024 * 1024);
  // Thread names are limited to 16 bytes including the terminator; "gen-app-context" is 15
  // characters, so it is not truncated.
  EXPECT_STREQ(name, "gen-app-context");
  EXPECT_EQ(ctx.product_name, "Ferrolanth");
}

TEST(ContextThread, AFailedOrThrowingBuildIsFatalWithItsFixedLine) {
  const std::function<std::expected<AppContext, std::string>()> builds[] = {
      []() -> std::expected<AppContext, std::string> { return std::unexpected(std::string("bad version")); },
      []() -> std::expected<AppContext, std::string> { throw std::runtime_error("out of memory"); },
  };
  // An error value and an exception end the same way. The anchored pattern requires stderr to be
  // exactly that one line, so neither "bad version" nor the exception's message may be printed.
  for (const auto& build : builds)
    EXPECT_EXIT(build_context_on_thread(build), ::testing::ExitedWithCode(101),
                "^the generated application context failed during its creation\n$");
}

#ifdef FERROLANTH_EXECUTABLE
// Without a display the framework cannot run the application: one line, exit code 101.
TEST(Program, WithoutADisplayEndsWithCode101AndOneLine) {
  test::TempDir tmp;
  const std::string err = (tmp.path() / "stderr").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's stderr goes to a fresh file in the temporary folder, which is read back once the
  // child has exited.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const std::string home = "HOME=" + tmp.path().string();
  const std::string data = "XDG_DATA_HOME=" + (tmp.path() / "data").string();
  const std::string cache = "XDG_CACHE_HOME=" + (tmp.path() / "cache").string();
  // The environment has no display variable, so opening a display fails. HOME and the XDG data and
  // cache folders point into the temporary folder.
  char* env[] = {const_cast<char*>(home.c_str()), const_cast<char*>(data.c_str()), const_cast<char*>(cache.c_str()),
                 const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
  char* argv[] = {const_cast<char*>(FERROLANTH_EXECUTABLE), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, FERROLANTH_EXECUTABLE, &actions, nullptr, argv, env), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // WEXITSTATUS is meaningful only for a normal exit, so a child killed by a signal fails here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 101);
  std::ifstream in(err);
  std::ostringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "error while running the application: cannot open the display\n");
}
#endif

}  // namespace
}  // namespace ferrolanth
