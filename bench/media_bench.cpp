// Media pipeline benchmarks: the thumbnail of a 24-megapixel JPEG against the vipsthumbnail
// program on the same file (and, for reference, libvips' own thumbnail operation in process).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <vips/vips.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "common/posix_file.hpp"
#include "import/image_thumbnail.hpp"

namespace ferrolanth::bench {
namespace {

namespace fs = std::filesystem;

std::string read_whole(const fs::path& path) {
  auto bytes = read_file_prefix(path, fs::file_size(path));
  if (!bytes) throw std::runtime_error("cannot read " + path.string());
  return std::move(*bytes);
}

// Runs a program to its end with its output discarded; throws unless it exits with code 0.
void run_program(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("cannot run " + arguments[0]);
}

// A 6000 x 4000 photo-like JPEG at quality 90 (smooth structure plus sensor-like noise), made once.
const fs::path& jpeg_24mp() {
  static const fs::path path = [] {
    const fs::path out = scratch_dir() / "24mp.jpg";
    if (VIPS_INIT("ferrolanth-bench") != 0) throw std::runtime_error("vips_init failed");
    VipsImage *perlin = nullptr, *scaled = nullptr, *noise = nullptr, *sum = nullptr, *bands = nullptr,
              *rgb = nullptr, *tagged = nullptr;
    double a[] = {300.0}, b[] = {128.0};
    if (vips_perlin(&perlin, 6000, 4000, "cell_size", 400, nullptr) ||
        vips_linear(perlin, &scaled, a, b, 1, nullptr) ||
        vips_gaussnoise(&noise, 6000, 4000, "sigma", 6.0, "mean", 0.0, nullptr) ||
        vips_add(scaled, noise, &sum, nullptr))
      throw std::runtime_error(vips_error_buffer());
    VipsImage* in[] = {sum, scaled, perlin};
    if (vips_bandjoin(in, &bands, 3, nullptr) || vips_cast(bands, &rgb, VIPS_FORMAT_UCHAR, nullptr) ||
        vips_copy(rgb, &tagged, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr) ||
        vips_jpegsave(tagged, out.c_str(), "Q", 90, nullptr))
      throw std::runtime_error(vips_error_buffer());
    for (VipsImage* image : {perlin, scaled, noise, sum, bands, rgb, tagged}) g_object_unref(image);
    return out;
  }();
  return path;
}

// As the import makes it: the whole file read into memory, then the thumbnail.
void BM_PhotoThumbnail24MP(benchmark::State& state) {
  const fs::path& jpeg = jpeg_24mp();
  for (auto _ : state) {
    auto thumbnail = photo_thumbnail(read_whole(jpeg));
    if (!thumbnail) state.SkipWithError("no thumbnail");
    benchmark::DoNotOptimize(thumbnail);
  }
}
BENCHMARK(BM_PhotoThumbnail24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VipsthumbnailProgram24MP(benchmark::State& state) {
  const fs::path& jpeg = jpeg_24mp();
  const std::string output = (scratch_dir() / "vipsthumbnail.jpg[Q=75]").string();
  for (auto _ : state) run_program({"vipsthumbnail", jpeg.string(), "--size", "400x400", "-o", output});
}
BENCHMARK(BM_VipsthumbnailProgram24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

// libvips' thumbnail operation and a quality-75 save in this process: the program without its
// start-up.
void BM_VipsThumbnailInProcess24MP(benchmark::State& state) {
  const fs::path& jpeg = jpeg_24mp();
  for (auto _ : state) {
    const std::string bytes = read_whole(jpeg);
    VipsImage* thumb = nullptr;
    void* out = nullptr;
    std::size_t length = 0;
    if (vips_thumbnail_buffer(const_cast<char*>(bytes.data()), bytes.size(), &thumb, 400, "height", 400, nullptr) ||
        vips_jpegsave_buffer(thumb, &out, &length, "Q", 75, nullptr))
      state.SkipWithError("vips_thumbnail_buffer failed");
    if (thumb) g_object_unref(thumb);
    g_free(out);
  }
}
BENCHMARK(BM_VipsThumbnailInProcess24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

FERROLANTH_RATIO("photo thumbnail 24 MP / vipsthumbnail program", "BM_PhotoThumbnail24MP/real_time",
                 "BM_VipsthumbnailProgram24MP/real_time", "<= 1.5");
FERROLANTH_RATIO("photo thumbnail 24 MP / vips_thumbnail in process (reference)", "BM_PhotoThumbnail24MP/real_time",
                 "BM_VipsThumbnailInProcess24MP/real_time", "reference");

}  // namespace ferrolanth::bench
