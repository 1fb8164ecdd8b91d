// Media pipeline benchmark: a 1 MiB "/stream/" range of a 1 GiB imported object through the media
// scheme, against one 1 MiB read plus one chunk decryption (BM_DecryptRangeLimit of the vault-core
// benchmarks). The thumbnails and the import are compared with their peers as whole processes by
// bench/media-vs-peers.
#include <benchmark/benchmark.h>
#include <fcntl.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

#include "bench_support.hpp"
#include "common/posix_file.hpp"
#include "crypto/crypto.hpp"
#include "db/database.hpp"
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
    // The answer holds the range's part of its first chunk; the rest comes piece by piece, as the
    // listener takes it.
    std::size_t received = response.body.size();
    benchmark::DoNotOptimize(response.body.data());
    while (response.rest) {
      auto piece = response.rest->next();
      if (!piece || piece->empty()) break;
      received += piece->size();
      benchmark::DoNotOptimize(piece->data());
    }
    if (response.status != 206 || received != kMiB) state.SkipWithError("range failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMiB));
}
BENCHMARK(BM_MediaStreamRange1MiB)->Unit(benchmark::kMicrosecond)->Apply(repeated);

}  // namespace

FERROLANTH_RATIO("media scheme 1 MiB range / (1 MiB pread + one chunk decryption)",
                 "BM_MediaStreamRange1MiB/repeats:5/real_time", "BM_DecryptRangeLimit/repeats:5/real_time", "<= 2");
}  // namespace ferrolanth::bench
