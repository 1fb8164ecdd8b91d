// Media pipeline benchmarks:
//   - the import of a 1 GiB file against its in-memory limit: the same bytes hashed with SHA-256,
//     then hashed again and sealed with XChaCha20-Poly1305 in 1 MiB chunks;
//   - the thumbnail of a 24-megapixel JPEG against the vipsthumbnail program on the same file (and,
//     for reference, libvips' own thumbnail operation in process);
//   - a 1 MiB "/stream/" range of a 1 GiB imported object through the media scheme, against one
//     1 MiB read plus one chunk decryption (BM_DecryptRangeLimit of the vault-core benchmarks).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <vips/vips.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "common/posix_file.hpp"
#include "crypto/crypto.hpp"
#include "crypto/primitives.hpp"
#include "crypto/sha256.hpp"
#include "db/database.hpp"
#include "import/image_thumbnail.hpp"
#include "lib/app_handle.hpp"
#include "lib/app_state.hpp"
#include "lib/import_media.hpp"
#include "lib/media_scheme.hpp"
#include "lib/media_tokens.hpp"
#include "common/clock.hpp"
#include "storage/paths.hpp"
#include "storage/chunked_file.hpp"

namespace ferrolanth::bench {
namespace {

namespace fs = std::filesystem;

std::string read_whole(const fs::path& path) {
  auto bytes = read_file_prefix(path, fs::file_size(path));
  if (!bytes) throw std::runtime_error("cannot read " + path.string());
  return std::move(*bytes);
}

// Wall-clock time, five repetitions, ratios from the fastest of them (as the vault-core benchmarks).
void repeated(benchmark::internal::Benchmark* b) {
  b->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true)->ComputeStatistics("min", fastest);
}

// Reads a file once so that the runs measure the page cache, not the disk.
void warm_up(const fs::path& path) {
  auto fd = open_fd(path, O_RDONLY);
  std::string buffer(1u << 20, '\0');
  while (fd && read_full(fd->get(), buffer.data(), buffer.size()).value_or(0) > 0) {
  }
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
BENCHMARK(BM_PhotoThumbnail24MP)->Unit(benchmark::kMillisecond)->Iterations(3)->Apply(repeated);

void BM_VipsthumbnailProgram24MP(benchmark::State& state) {
  const fs::path& jpeg = jpeg_24mp();
  const std::string output = (scratch_dir() / "vipsthumbnail.jpg[Q=75]").string();
  for (auto _ : state) run_program({"vipsthumbnail", jpeg.string(), "--size", "400x400", "-o", output});
}
BENCHMARK(BM_VipsthumbnailProgram24MP)->Unit(benchmark::kMillisecond)->Iterations(3)->Apply(repeated);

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
BENCHMARK(BM_VipsThumbnailInProcess24MP)->Unit(benchmark::kMillisecond)->Iterations(3)->Apply(repeated);

constexpr std::size_t kMiB = 1u << 20;
constexpr std::uint64_t kSourceBytes = 1024ull * kMiB;

// Bytes that sniff as an MP4 video (an "ftyp" box first) and do not repeat within a chunk.
std::string video_like(std::size_t n, std::uint64_t seed) {
  std::string out(n, '\0');
  std::mt19937_64 rng(seed);
  for (std::size_t i = 0; i + 8 <= n; i += 8) {
    const std::uint64_t v = rng();
    std::memcpy(out.data() + i, &v, 8);
  }
  std::memcpy(out.data(), "\0\0\0\x18" "ftypisom", 12);
  return out;
}

// The 1 GiB source file, written once: a 64 MiB block sixteen times.
const fs::path& big_source() {
  static const fs::path path = [] {
    const fs::path out = scratch_dir() / "media-source.mp4";
    auto fd = open_fd(out, O_WRONLY | O_CREAT | O_TRUNC);
    const std::string block = video_like(64 * kMiB, 11);
    for (std::uint64_t done = 0; fd && done < kSourceBytes; done += block.size())
      if (!write_all(fd->get(), block)) throw std::runtime_error("cannot write the source");
    return out;
  }();
  return path;
}

// An unlocked state over a vault folder of the scratch directory, with one category.
struct BenchVault {
  explicit BenchVault(const std::string& folder) {
    vault_dir = scratch_dir() / folder;
    fs::create_directories(vault_dir);
    Key32 raw{};
    for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(i * 5 + 3);
    *state.master_key.lock() = KeyBytes(raw);
    *state.vault_dir.lock() = vault_dir;
    auto db = open_catalogue_db();
    if (!db) throw std::runtime_error(db.error());
    *state.db.lock() = std::move(*db);
    exec("INSERT INTO categories (id, parent_id, name, confidentiality, created_at) VALUES ('c', NULL, 'c', "
         "'NORMAL', 0)");
  }

  void exec(const std::string& sql) {
    auto db = state.db.lock();
    if (!(*db)->execute(sql)) throw std::runtime_error("cannot run " + sql);
  }

  std::string import(const fs::path& source) {
    // No ffmpeg: a video that gets no thumbnail, so the figure is the import's own work.
    auto id = import_media(state, scratch_dir() / "no-ffmpeg", "c", std::nullopt, source.string());
    if (!id) throw std::runtime_error(id.error());
    return *id;
  }

  fs::path vault_dir;
  AppState state;
};

void BM_ImportMedia1GiB(benchmark::State& state) {
  const fs::path& source = big_source();
  warm_up(source);
  BenchVault vault("import-vault");
  for (auto _ : state) {
    const std::string id = vault.import(source);
    state.PauseTiming();
    // Trash it so that the same content imports again, and drop its object to spare the disk.
    vault.exec("UPDATE media SET deleted_at = 1 WHERE id = '" + id + "'");
    fs::remove(vault.vault_dir / "objects" / object_rel_path(id));
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSourceBytes));
}
BENCHMARK(BM_ImportMedia1GiB)->Unit(benchmark::kMillisecond)->Iterations(1)->Apply(repeated);

// The import's unavoidable work in memory: one SHA-256 pass for the duplicate check, then one pass
// that hashes again and seals each 1 MiB chunk.
void BM_ImportLimit1GiB(benchmark::State& state) {
  std::string data = video_like(kSourceBytes, 11);
  Key32 key{};
  std::array<std::uint8_t, kNonceSize> nonce{};
  std::string sealed(kChunkSize + kTagSize, '\0');
  for (auto _ : state) {
    Sha256 first;
    first.update(data);
    benchmark::DoNotOptimize(first.finish());
    Sha256 second;
    for (std::size_t at = 0; at < data.size(); at += kChunkSize) {
      const std::string_view chunk = std::string_view(data).substr(at, kChunkSize);
      second.update(chunk);
      nonce[23] = static_cast<std::uint8_t>(at / kChunkSize);
      if (!xchacha_encrypt(key, nonce, {}, chunk, std::span(sealed).first(chunk.size() + kTagSize)))
        state.SkipWithError("encryption failed");
      benchmark::DoNotOptimize(sealed.data());
    }
    benchmark::DoNotOptimize(second.finish());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSourceBytes));
}
BENCHMARK(BM_ImportLimit1GiB)->Unit(benchmark::kMillisecond)->Iterations(1)->Apply(repeated);

class SilentHandle : public AppHandle {
 public:
  bool emit(std::string_view, std::string_view) override { return true; }
};

// 1 MiB ranges at random offsets of the imported 1 GiB object, as the player asks for them.
void BM_MediaStreamRange1MiB(benchmark::State& state) {
  static BenchVault vault("stream-vault");
  static const std::string id = vault.import(big_source());
  SilentHandle app;
  app.state().manage(std::shared_ptr<AppState>(std::shared_ptr<void>(), &vault.state));
  const std::string token = issue_media_token(*vault.state.media_tokens.lock(), id, unix_now(), 1800);
  warm_up(vault.vault_dir / "objects" / object_rel_path(id));
  std::mt19937_64 rng(9);
  std::uniform_int_distribution<std::uint64_t> offsets(0, kSourceBytes - kMiB);
  for (auto _ : state) {
    const std::uint64_t start = offsets(rng);
    const std::string range = "bytes=" + std::to_string(start) + "-" + std::to_string(start + kMiB - 1);
    auto response = handle_media_request(app, MediaRequest{"/stream/" + token, range});
    if (response.status != 206 || response.body.size() != kMiB) state.SkipWithError("range failed");
    benchmark::DoNotOptimize(response.body.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMiB));
}
BENCHMARK(BM_MediaStreamRange1MiB)->Unit(benchmark::kMicrosecond)->Apply(repeated);

}  // namespace

FERROLANTH_RATIO("import 1 GiB: in-memory limit / import_media",
                 "BM_ImportLimit1GiB/iterations:1/repeats:5/real_time",
                 "BM_ImportMedia1GiB/iterations:1/repeats:5/real_time", ">= 0.7");
FERROLANTH_RATIO("media scheme 1 MiB range / (1 MiB pread + one chunk decryption)",
                 "BM_MediaStreamRange1MiB/repeats:5/real_time", "BM_DecryptRangeLimit/repeats:5/real_time", "<= 2");
FERROLANTH_RATIO("photo thumbnail 24 MP / vipsthumbnail program", "BM_PhotoThumbnail24MP/iterations:3/repeats:5/real_time",
                 "BM_VipsthumbnailProgram24MP/iterations:3/repeats:5/real_time", "<= 1.5");
FERROLANTH_RATIO("photo thumbnail 24 MP / vips_thumbnail in process (reference)",
                 "BM_PhotoThumbnail24MP/iterations:3/repeats:5/real_time",
                 "BM_VipsThumbnailInProcess24MP/iterations:3/repeats:5/real_time", "reference");

}  // namespace ferrolanth::bench
