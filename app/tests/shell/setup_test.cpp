/*
 * Tests how the program derives its resource folder from the executable's path, and how it picks
 * the ffmpeg program. It takes a binaries/ffmpeg entry under the resource folder when one exists,
 * and otherwise the bare name "ffmpeg". setup_ffmpeg_path stores that choice as an FfmpegPath in
 * the app handle's state. The last test shows that a second call keeps the value stored first.
 * NullAppHandle supplies the state while ignoring emitted events.
 */
#include "lib/setup.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.hpp"

namespace ferrolanth {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

class NullAppHandle : public AppHandle {
 public:
  // Accepts and drops every event; the tests use only the handle's state.
  bool emit(std::string_view, std::string_view) override { return true; }
};

TEST(ResourceDir, InstalledProgramUsesTheLibraryFolderOfItsInstall) {
  struct Case {
    const char* exe;
    const char* library_from_bin;
    const char* dir;
  };
  // For an executable in a bin folder, the result is the bin folder, plus the library path
  // relative to bin, plus the program name, normalized. For example, /usr/bin with
  // ../lib/x86_64-linux-gnu gives /usr/lib/x86_64-linux-gnu/ferrolanth. The build-tree case, whose
  // folder is not bin, gives the executable's own folder.
  const Case cases[] = {
      {"/usr/bin/ferrolanth", "../lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu/ferrolanth"},
      {"/usr/bin/ferrolanth", "../lib", "/usr/lib/ferrolanth"},
      {"/usr/local/bin/ferrolanth", "../lib", "/usr/local/lib/ferrolanth"},
      {"/opt/x/bin/ferrolanth", "../lib64", "/opt/x/lib64/ferrolanth"},
      {"/tmp/stage/usr/bin/ferrolanth", "../lib/x86_64-linux-gnu", "/tmp/stage/usr/lib/x86_64-linux-gnu/ferrolanth"},
      {"/home/u/src/build/app/ferrolanth", "../lib", "/home/u/src/build/app"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(resource_dir_for(c.exe, "ferrolanth", c.library_from_bin), fs::path(c.dir)) << c.exe;
  // By default, the layout this build installs.
  EXPECT_EQ(resource_dir_for("/p/bin/ferrolanth", "ferrolanth"),
            (fs::path("/p/bin") / installed_library_from_bin() / "ferrolanth").lexically_normal());
}

TEST(ResourceDir, RunningExecutableHasOne) {
  auto dir = current_resource_dir("ferrolanth");
  ASSERT_TRUE(dir.has_value());
  EXPECT_TRUE(fs::is_directory(*dir));
}

TEST(ResolveFfmpegPath, TakesTheBundledEntryWhenItExists) {
  TempDir tmp;
  fs::create_directories(tmp.path() / "binaries");
  std::ofstream(tmp.path() / "binaries" / "ffmpeg") << "#!/bin/sh\n";
  EXPECT_EQ(resolve_ffmpeg_path(tmp.path()).path, tmp.path() / "binaries" / "ffmpeg");
}

// Only existence is checked, so a folder with that name is chosen just as a file is.
TEST(ResolveFfmpegPath, AFolderInItsPlaceStillCounts) {
  TempDir tmp;
  fs::create_directories(tmp.path() / "binaries" / "ffmpeg");
  EXPECT_EQ(resolve_ffmpeg_path(tmp.path()).path, tmp.path() / "binaries" / "ffmpeg");
}

TEST(ResolveFfmpegPath, FallsBackToTheBareNameWhenAbsentOrUnreadable) {
  TempDir tmp;
  EXPECT_EQ(resolve_ffmpeg_path(tmp.path()).path, fs::path("ffmpeg"));
  fs::create_directories(tmp.path() / "binaries");
  // A dangling symlink does not exist as far as the lookup is concerned, so the bare name is used.
  fs::create_symlink(tmp.path() / "missing", tmp.path() / "binaries" / "ffmpeg");
  EXPECT_EQ(resolve_ffmpeg_path(tmp.path()).path, fs::path("ffmpeg"));
  // With no resource folder, the bare name is used.
  EXPECT_EQ(resolve_ffmpeg_path(std::nullopt).path, fs::path("ffmpeg"));
}

TEST(SetupFfmpegPath, ManagesTheResultOnceAndKeepsTheFirstValue) {
  TempDir tmp;
  NullAppHandle app;
  setup_ffmpeg_path(app, tmp.path());
  ASSERT_NE(app.state().try_get<FfmpegPath>(), nullptr);
  EXPECT_EQ(app.state().try_get<FfmpegPath>()->path, fs::path("ffmpeg"));

  // A bundled entry now exists, yet the stored value stays the first one.
  fs::create_directories(tmp.path() / "binaries" / "ffmpeg");
  setup_ffmpeg_path(app, tmp.path());
  EXPECT_EQ(app.state().try_get<FfmpegPath>()->path, fs::path("ffmpeg"));
}

}  // namespace
}  // namespace ferrolanth
