// import/video_thumbnail.hpp
// Video thumbnails: one frame, 400 pixels wide, taken by the ffmpeg program run as a child process
// that reads the source itself and writes the JPEG to a pipe, so nothing decoded touches the disk.
// Every failure is "none". Runs on the caller's thread, which waits for the child; another thread
// may end the wait early through a FrameGrabStop.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/posix_file.hpp"

namespace ferrolanth {

// Lets one thread end the frame grabs that run on another: once stop() is called, a grab that is
// waiting for its child kills it and gives none, and no further grab starts. stop() may be called
// from any thread, at any time, more than once. When the system gives no descriptor for the signal,
// a grab already waiting runs to its end.
class FrameGrabStop {
 public:
  FrameGrabStop();
  FrameGrabStop(const FrameGrabStop&) = delete;
  FrameGrabStop& operator=(const FrameGrabStop&) = delete;

  void stop() noexcept;
  [[nodiscard]] bool stopped() const noexcept { return stopped_.load(); }
  // Readable once stopped; -1 without a descriptor.
  [[nodiscard]] int fd() const noexcept { return event_.get(); }

 private:
  UniqueFd event_;
  std::atomic<bool> stopped_{false};
};

// A child still running after this long is killed, and the attempt gives none.
inline constexpr std::chrono::milliseconds kVideoFrameTimeout{30'000};

// A child that writes more than this is killed: one 400-pixel-wide JPEG frame is far smaller.
inline constexpr std::size_t kMaxVideoFrameBytes = 64u * 1024 * 1024;

// The fourteen arguments given to ffmpeg (program name excluded), in order. The input is the source
// path as given when it is absolute, and "file:" followed by it when it is relative.
[[nodiscard]] std::vector<std::string> video_frame_arguments(const std::filesystem::path& source,
                                                             std::string_view time);

// Runs `program` (a path, or a bare name found through PATH) with video_frame_arguments, stdin and
// stderr on /dev/null and stdout a pipe read to the end; the environment and working directory are
// inherited. `time` is "HH:MM:SS". The output is the result when the child exits with code 0 having
// written something; none when it cannot start, exits otherwise, writes nothing, outlives
// `timeout` or kMaxVideoFrameBytes, or `stop` (when given) is stopped before it ends (it is then
// killed and reaped); none without starting it when `stop` is already stopped.
[[nodiscard]] std::optional<std::string> grab_video_frame(const std::filesystem::path& source,
                                                          const std::filesystem::path& program, std::string_view time,
                                                          std::chrono::milliseconds timeout = kVideoFrameTimeout,
                                                          const FrameGrabStop* stop = nullptr);

// grab_video_frame at "00:00:01", then, only when that gives none, at "00:00:00".
[[nodiscard]] std::optional<std::string> make_video_thumbnail(const std::filesystem::path& source,
                                                              const std::filesystem::path& program,
                                                              std::chrono::milliseconds timeout = kVideoFrameTimeout,
                                                              const FrameGrabStop* stop = nullptr);

}  // namespace ferrolanth
