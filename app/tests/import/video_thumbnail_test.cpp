/*
 * Tests how a video thumbnail is made with an external program: video_frame_arguments builds
 * ffmpeg's fixed argument list, grab_video_frame runs the program and takes its standard output as
 * the frame, and make_video_thumbnail tries one second in before falling back to the first frame.
 * Small shell scripts from fake_program stand in for ffmpeg to check argument passing, which
 * descriptors the child inherits, the failures that give no frame, the timeout kill and a
 * FrameGrabStop raised from another thread. The last test runs real ffmpeg on clips from
 * write_test_clip and checks the width and height of the decoded JPEG.
 */
#include "import/video_thumbnail.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <fstream>
#include <string>

#include "import/media_fixtures.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace ferrolanth {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

using test::fake_program;

// Writes a generated clip into dir under name and returns its path; duration is in seconds and
// size is "WxH", both handed to ffmpeg.
fs::path make_clip(const test::TempDir& dir, const std::string& name, const std::string& duration,
                   const std::string& size) {
  const fs::path path = dir / name;
  test::write_test_clip(path, duration, size);
  return path;
}

// The seek comes before -i, then one frame, width 400 with an even height kept in proportion (-2),
// quality 4, MJPEG to standard output; the path with a space stays one argument.
TEST(VideoFrameArguments, AreTheFourteenInOrder) {
  EXPECT_EQ(video_frame_arguments("/videos/a b.mp4", "00:00:01"),
            (std::vector<std::string>{"-y", "-ss", "00:00:01", "-i", "/videos/a b.mp4", "-frames:v", "1", "-vf",
                                      "scale=400:-2", "-q:v", "4", "-f", "mjpeg", "pipe:1"}));
}

// Paths starting with '/' pass unchanged even when they hold protocol-like text, while relative
// ones get a "file:" prefix, which also keeps a leading '-' from being read as an option; element
// 4 is the input that follows -i.
TEST(VideoFrameArguments, NameTheFileProtocolForRelativePaths) {
  const struct {
    const char* source;
    const char* input;
  } cases[] = {
      {"/videos/concat:a.mp4|b.mp4", "/videos/concat:a.mp4|b.mp4"},
      {"/http:/host/clip.mp4", "/http:/host/clip.mp4"},
      {"clip.mp4", "file:clip.mp4"},
      {"concat:a.mp4|b.mp4", "file:concat:a.mp4|b.mp4"},
      {"http:/host/clip.mp4", "file:http:/host/clip.mp4"},
      {"-clip.mp4", "file:-clip.mp4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(video_frame_arguments(c.source, "00:00:00").at(4), c.input);
  }
}

// The output must equal the arguments joined by newlines, so each reached the child as one argv
// entry and the bytes come back unchanged; the trailing cat adds any standard input, so the exact
// match also shows the child's input was empty.
TEST(GrabVideoFrame, PassesTheArgumentsAndTakesTheOutputAsItCame) {
  test::TempDir dir;
  // Prints each argument on its own line, then checks that stdin is empty.
  const auto echo = fake_program(dir, "echo-args", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done; cat");
  const auto output = grab_video_frame("/videos/clip one.mp4", echo, "00:00:01");
  ASSERT_TRUE(output.has_value());
  EXPECT_EQ(*output,
            "-y\n-ss\n00:00:01\n-i\n/videos/clip one.mp4\n-frames:v\n1\n-vf\nscale=400:-2\n-q:v\n4\n-f\nmjpeg\npipe:1\n");
}

TEST(GrabVideoFrame, GivesTheChildOnlyTheStandardStreams) {
  test::TempDir dir;
  // An inheritable descriptor of this process must not reach the child.
  const int inheritable = ::open(dir.path().c_str(), O_RDONLY);
  ASSERT_GE(inheritable, 3);
  // ls prints one descriptor number per line from /proc/self/fd.
  const auto list = fake_program(dir, "list-fds", "ls /proc/self/fd");
  const auto output = grab_video_frame("/videos/a.mp4", list, "00:00:01");
  ::close(inheritable);
  ASSERT_TRUE(output.has_value());
  // 0, 1, 2 and the descriptor ls opens to read the folder.
  EXPECT_EQ(std::count(output->begin(), output->end(), '\n'), 4) << *output;
}

// Each case must give no value: a program missing by path or by PATH lookup, a non-zero exit even
// after output, an exit 0 with empty output, death by signal after output, and output on stderr
// alone.
TEST(GrabVideoFrame, GivesNoneForFailuresOfTheChild) {
  test::TempDir dir;
  const struct {
    const char* label;
    fs::path program;
  } cases[] = {
      {"missing program path", dir / "no-such-ffmpeg"},
      {"missing bare name", "ferrolanth-no-such-program"},
      {"exit 1 after writing", fake_program(dir, "fails", "printf 'partial'; exit 1")},
      {"exit 0 without output", fake_program(dir, "silent", "exit 0")},
      {"killed by a signal", fake_program(dir, "crashes", "printf 'x'; kill -9 $$")},
      {"stderr only", fake_program(dir, "stderr", "echo noise >&2; exit 0")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_FALSE(grab_video_frame("/videos/a.mp4", c.program, "00:00:01").has_value());
  }
}

// After 200 ms the grab must give none rather than the partial 'x'; the first script keeps its
// output open while it sleeps.
TEST(GrabVideoFrame, KillsAChildThatRunsTooLong) {
  test::TempDir dir;
  const auto stuck = fake_program(dir, "stuck", "printf 'x'; exec sleep 60");
  EXPECT_FALSE(grab_video_frame("/videos/a.mp4", stuck, "00:00:01", milliseconds(200)).has_value());
  // Closing its output does not end the wait either.
  const auto lingering = fake_program(dir, "lingering", "printf 'x'; exec sleep 60 >/dev/null");
  EXPECT_FALSE(grab_video_frame("/videos/a.mp4", lingering, "00:00:01", milliseconds(200)).has_value());
}

TEST(GrabVideoFrame, EndsWhenStoppedFromAnotherThread) {
  // Each child would answer a frame after a minute: stopped once it runs, the grab gives none,
  // whether the child is still writing or has closed its output and is yet to exit.
  test::TempDir dir;
  const auto running = dir / "running";
  // Each script touches the running marker once it starts, so the stopper calls stop() only after
  // a child is up.
  const std::string mark = "touch '" + running.string() + "'; ";
  const auto slow = fake_program(dir, "slow", mark + "sleep 60; printf 'frame'");
  const auto lingering = fake_program(dir, "lingering", "printf 'frame'; exec >/dev/null; " + mark + "exec sleep 60");
  for (const auto& program : {slow, lingering}) {
    SCOPED_TRACE(program.filename().string());
    // The marker from the previous program is removed so the stopper waits for this child.
    std::filesystem::remove(running);
    FrameGrabStop stop;
    std::thread stopper([&] {
      EXPECT_TRUE(test::eventually([&] { return std::filesystem::exists(running); }));
      stop.stop();
    });
    // The two-minute timeout is far beyond the test, so only stop() can end this grab, and it must
    // give none.
    EXPECT_FALSE(grab_video_frame("/videos/a.mp4", program, "00:00:01", milliseconds(120'000), &stop).has_value());
    stopper.join();
  }
  // Once stopped, no child starts.
  const auto ran = dir / "ran";
  // The script leaves a marker when it runs; with a stop already raised no child starts, so the
  // marker never appears, and without a stop the same script gives "frame", showing the script
  // itself works.
  const auto marks = fake_program(dir, "marks", "touch '" + ran.string() + "'; printf 'frame'");
  FrameGrabStop stopped;
  stopped.stop();
  EXPECT_FALSE(make_video_thumbnail("/videos/a.mp4", marks, milliseconds(30'000), &stopped).has_value());
  EXPECT_FALSE(std::filesystem::exists(ran));
  EXPECT_EQ(make_video_thumbnail("/videos/a.mp4", marks), "frame");
}

TEST(MakeVideoThumbnail, FallsBackToTheFirstFrame) {
  test::TempDir dir;
  // Writes nothing at one second, a marker at zero.
  const auto picky = fake_program(dir, "picky", "[ \"$3\" = 00:00:00 ] && printf 'first'; exit 0");
  EXPECT_EQ(make_video_thumbnail("/videos/a.mp4", picky), "first");
  const auto never = fake_program(dir, "never", "exit 0");
  EXPECT_FALSE(make_video_thumbnail("/videos/a.mp4", never).has_value());
}

// Heights follow the 400 width: 320x240 gives 300, and 240x320 gives 400 × 320 / 240 = 533.3, made
// even as 534. The half-second clip has no frame at one second, so the direct grab fails and the
// thumbnail comes from the fallback.
TEST(MakeVideoThumbnail, TakesA400PixelWideFrameWithFfmpeg) {
  test::TempDir dir;
  const struct {
    const char* label;
    std::string duration;
    std::string size;
    int height;
    bool frame_at_one_second;
  } cases[] = {
      {"two seconds, landscape", "2", "320x240", 300, true},
      {"half a second", "0.5", "320x240", 300, false},
      {"portrait is higher than 400", "1.5", "240x320", 534, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto clip = make_clip(dir, std::string(c.label) + ".mp4", c.duration, c.size);
    EXPECT_EQ(grab_video_frame(clip, "ffmpeg", "00:00:01").has_value(), c.frame_at_one_second);
    const auto frame = make_video_thumbnail(clip, "ffmpeg");
    ASSERT_TRUE(frame.has_value());
    const auto decoded = test::decode_jpeg(*frame);
    EXPECT_EQ(decoded.width, 400);
    EXPECT_EQ(decoded.height, c.height);
  }
  // A missing input makes ffmpeg fail at both times, so no thumbnail.
  EXPECT_FALSE(make_video_thumbnail(dir / "missing.mp4", "ffmpeg").has_value());
}

}  // namespace
}  // namespace ferrolanth
