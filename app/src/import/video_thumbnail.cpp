#include "import/video_thumbnail.hpp"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "common/posix_file.hpp"

namespace ferrolanth {
namespace {

using Clock = std::chrono::steady_clock;

// posix_spawn's attribute and file-action objects, destroyed on every path.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60'000));
}

// The child, reaped exactly once: by wait_until, or killed and reaped when this goes out of scope.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid), pidfd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}
  ~Child() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    reap(nullptr);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The wait status once the child has exited before `deadline`; none when it is still running
  // then, or when `stop_fd` (if not -1) becomes readable first.
  std::optional<int> wait_until(Clock::time_point deadline, int stop_fd) {
    while (true) {
      int status = 0;
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        pid_ = -1;
        return status;
      }
      if (done < 0 && errno != EINTR) {
        pid_ = -1;  // not our child any more: nothing left to reap
        return std::nullopt;
      }
      const int left = remaining_ms(deadline);
      if (left == 0) return std::nullopt;
      pollfd p[2] = {{stop_fd, POLLIN, 0}, {pidfd_.get(), POLLIN, 0}};
      // Kernels without pidfd: look again shortly.
      const int ready = ::poll(p, 2, pidfd_.get() >= 0 ? left : std::min(left, 10));
      if (ready > 0 && (p[0].revents & POLLIN) != 0) return std::nullopt;
    }
  }

 private:
  void reap(int* status) {
    while (::waitpid(pid_, status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

  pid_t pid_;
  UniqueFd pidfd_;
};

}  // namespace

FrameGrabStop::FrameGrabStop() : event_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void FrameGrabStop::stop() noexcept {
  stopped_.store(true);
  if (event_.get() < 0) return;
  const std::uint64_t one = 1;
  // The counter stays above zero, so the descriptor stays readable; a full counter is as good.
  [[maybe_unused]] const ssize_t n = ::write(event_.get(), &one, sizeof one);
}

std::vector<std::string> video_frame_arguments(const std::filesystem::path& source, std::string_view time) {
  // ffmpeg takes an input name that begins with "word:" as a protocol URL ("concat:", "http:"...),
  // so a relative path such as "concat:a.mp4|b.mp4" would read other files, or the network, than
  // the file just sniffed. Relative paths therefore name the file protocol; an absolute path begins
  // with "/" and is never taken for a URL.
  std::string input = source.is_absolute() ? source.string() : "file:" + source.string();
  return {"-y",       "-ss", std::string(time), "-i",    std::move(input), "-frames:v", "1",
          "-vf",      "scale=" + std::to_string(400) + ":-2", "-q:v", "4",  "-f", "mjpeg",
          "pipe:1"};
}

std::optional<std::string> grab_video_frame(const std::filesystem::path& source, const std::filesystem::path& program,
                                            std::string_view time, std::chrono::milliseconds timeout,
                                            const FrameGrabStop* stop) {
  if (stop != nullptr && stop->stopped()) return std::nullopt;
  const int stop_fd = stop != nullptr ? stop->fd() : -1;
  const Clock::time_point deadline = Clock::now() + timeout;
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
  UniqueFd read_end(pipe_fds[0]);
  UniqueFd write_end(pipe_fds[1]);

  SpawnSetup setup;
  if (posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) != 0 ||
      posix_spawn_file_actions_adddup2(&setup.actions, write_end.get(), STDOUT_FILENO) != 0 ||
      posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0) != 0 ||
      // The child gets the three standard streams and no other descriptor of this process.
      posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1) != 0)
    return std::nullopt;
  // The child starts with no blocked signals and SIGPIPE at its default, whatever this process set.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&setup.attributes, &none);
  posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  const std::string program_text = program.string();
  std::vector<std::string> arguments = video_frame_arguments(source, time);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program_text.c_str()));
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  if (posix_spawnp(&pid, program_text.c_str(), &setup.actions, &setup.attributes, argv.data(), environ) != 0)
    return std::nullopt;
  Child child(pid);
  write_end = UniqueFd();  // the child holds the only write end, so the read below ends when it does

  std::string output;
  char buffer[64 * 1024];
  while (true) {
    pollfd p[2] = {{read_end.get(), POLLIN, 0}, {stop_fd, POLLIN, 0}};
    const int ready = ::poll(p, 2, remaining_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;  // timed out, or poll failed: the child is killed
    if ((p[1].revents & POLLIN) != 0) return std::nullopt;  // stopped: the child is killed
    const ssize_t n = ::read(read_end.get(), buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    if (output.size() + static_cast<std::size_t>(n) > kMaxVideoFrameBytes) return std::nullopt;
    output.append(buffer, static_cast<std::size_t>(n));
  }

  const auto status = child.wait_until(deadline, stop_fd);
  if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0 || output.empty()) return std::nullopt;
  return output;
}

std::optional<std::string> make_video_thumbnail(const std::filesystem::path& source,
                                                const std::filesystem::path& program,
                                                std::chrono::milliseconds timeout, const FrameGrabStop* stop) {
  if (auto frame = grab_video_frame(source, program, "00:00:01", timeout, stop)) return frame;
  return grab_video_frame(source, program, "00:00:00", timeout, stop);
}

}  // namespace ferrolanth
