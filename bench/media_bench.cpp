// Media pipeline benchmarks. Each runs the measured operation and its limit alternately in the same
// loop and reports both times and their ratio:
//   - the thumbnail of a 24-megapixel JPEG against the vipsthumbnail program on the same file
//     (target: ratio at most 1.5).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <vips/vips.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "import/image_thumbnail.hpp"
#include "support/temp_dir.hpp"

namespace ferrolanth {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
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

// A 6000 x 4000 photo-like JPEG (smooth structure plus sensor-like noise) at quality 90.
fs::path make_24mp_jpeg(const fs::path& dir) {
  const fs::path path = dir / "24mp.jpg";
  if (VIPS_INIT("ferrolanth-bench") != 0) throw std::runtime_error("vips_init failed");
  VipsImage *perlin = nullptr, *scaled = nullptr, *noise = nullptr, *sum = nullptr, *bands = nullptr, *rgb = nullptr;
  double a[] = {300.0}, b[] = {128.0};
  if (vips_perlin(&perlin, 6000, 4000, "cell_size", 400, nullptr) || vips_linear(perlin, &scaled, a, b, 1, nullptr) ||
      vips_gaussnoise(&noise, 6000, 4000, "sigma", 6.0, "mean", 0.0, nullptr) ||
      vips_add(scaled, noise, &sum, nullptr))
    throw std::runtime_error(vips_error_buffer());
  VipsImage* in[] = {sum, scaled, perlin};
  if (vips_bandjoin(in, &bands, 3, nullptr) ||
      vips_cast(bands, &rgb, VIPS_FORMAT_UCHAR, "shift", FALSE, nullptr) ||
      vips_copy(rgb, &rgb, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr) ||
      vips_jpegsave(rgb, path.c_str(), "Q", 90, nullptr))
    throw std::runtime_error(vips_error_buffer());
  for (VipsImage* image : {perlin, scaled, noise, sum, bands, rgb}) g_object_unref(image);
  return path;
}

// Seconds taken by vips_thumbnail_buffer and a quality-75 JPEG save of its result.
double vips_thumbnail_once(const std::string& bytes) {
  const auto start = Clock::now();
  VipsImage* thumb = nullptr;
  void* jpeg = nullptr;
  std::size_t length = 0;
  if (vips_thumbnail_buffer(const_cast<char*>(bytes.data()), bytes.size(), &thumb, 400, "height", 400, nullptr) ||
      vips_jpegsave_buffer(thumb, &jpeg, &length, "Q", 75, nullptr))
    throw std::runtime_error(vips_error_buffer());
  const double elapsed = seconds_since(start);
  g_object_unref(thumb);
  g_free(jpeg);
  return elapsed;
}

void BM_PhotoThumbnailAgainstVipsthumbnail(benchmark::State& state) {
  test::TempDir dir;
  const fs::path jpeg = make_24mp_jpeg(dir.path());
  const std::string output = (dir / "vips-thumb.jpg[Q=75]").string();
  double ours = 0, theirs = 0, in_process = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    auto thumbnail = photo_thumbnail(test::read_bytes(jpeg));
    const double ours_once = seconds_since(start);
    if (!thumbnail) throw std::runtime_error("no thumbnail");
    benchmark::DoNotOptimize(thumbnail);

    start = Clock::now();
    run_program({"vipsthumbnail", jpeg.string(), "--size", "400x400", "-o", output});
    theirs += seconds_since(start);

    // The same library's own thumbnail operation in this process, without the program's start-up.
    in_process += vips_thumbnail_once(test::read_bytes(jpeg));
    ours += ours_once;
    state.SetIterationTime(ours_once);
  }
  const double n = double(state.iterations());
  state.counters["ours_ms"] = ours / n * 1e3;
  state.counters["vipsthumbnail_ms"] = theirs / n * 1e3;
  state.counters["ratio"] = ours / theirs;  // target: at most 1.5
  state.counters["in_process_vips_ms"] = in_process / n * 1e3;
  state.counters["ratio_in_process"] = ours / in_process;
}
BENCHMARK(BM_PhotoThumbnailAgainstVipsthumbnail)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

}  // namespace
}  // namespace ferrolanth
