// Media listener benchmarks, each against the work it cannot avoid, measured in the same run:
//   - a thumbnail answer (a 400 x 300 JPEG) through handle_media_request, against reading the
//     sealed file and opening it;
//   - the first byte of an answer without Range for a 1 GiB media over the real listener, against
//     one chunk read and decrypted;
//   - a 1 GiB media read in 8 MiB ranges over the real listener, one kept-alive connection,
//     against decrypting the same ranges in process.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <vips/vips.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

#include "bench_support.hpp"
#include "common/clock.hpp"
#include "common/posix_file.hpp"
#include "crypto/crypto.hpp"
#include "db/database.hpp"
#include "lib/app_handle.hpp"
#include "lib/app_state.hpp"
#include "lib/import_media.hpp"
#include "lib/media_scheme.hpp"
#include "lib/media_tokens.hpp"
#include "storage/chunked_file.hpp"
#include "storage/paths.hpp"
#include "support/listener_thread.hpp"
#include "support/raw_http.hpp"

namespace ferrolanth::bench {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kMiB = 1u << 20;
constexpr std::uint64_t kMediaBytes = 1024 * kMiB;
constexpr std::uint64_t kRangeBytes = 8 * kMiB;
constexpr auto kPause = std::chrono::milliseconds(5);

void repeated(benchmark::internal::Benchmark* b) {
  b->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true)->ComputeStatistics("min", fastest);
}

class SilentHandle : public AppHandle {
 public:
  bool emit(std::string_view, std::string_view) override { return true; }
};

// An unlocked vault in the scratch folder with one photo (thumbnail 400 x 300) and one 1 GiB video,
// the handle that finds its state, and the listener serving it on a thread of its own.
struct ListenerVault {
  ListenerVault() {
    vault_dir = scratch_dir() / "listener-vault";
    fs::create_directories(vault_dir);
    Key32 raw{};
    for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(i * 7 + 1);
    master_key = KeyBytes(raw);
    *state.master_key.lock() = master_key;
    *state.vault_dir.lock() = vault_dir;
    auto db = open_catalogue_db();
    if (!db) throw std::runtime_error(db.error());
    *state.db.lock() = std::move(*db);
    (*state.db.lock())
        ->execute("INSERT INTO categories (id, parent_id, name, confidentiality, created_at) VALUES ('c', NULL, 'c', "
                  "'NORMAL', 0)")
        .value();
    app.state().manage(std::shared_ptr<AppState>(std::shared_ptr<void>(), &state));

    photo_id = import(write_photo());
    video_id = import(write_video());
    listener = std::make_unique<test::ListenerThread>(
        [this](const MediaRequest& request) { return handle_media_request(app, request); });
  }

  std::string import(const fs::path& source) {
    auto id = import_media(state, scratch_dir() / "no-ffmpeg", "c", std::nullopt, source.string());
    if (!id) throw std::runtime_error(id.error());
    fs::remove(source);
    return *id;
  }

  std::string token(const std::string& id) {
    return issue_media_token(*state.media_tokens.lock(), id, unix_now(), 3600);
  }

  fs::path file_of(const std::string& id, const char* folder, bool thumbnail) {
    auto db = state.db.lock();
    auto rows = (*db)->query("SELECT object_path, thumbnail_path FROM media WHERE id = ?1", {id});
    if (!rows || !rows->next().value_or(false)) throw std::runtime_error("no media row");
    return *safe_join(vault_dir / folder, thumbnail ? *rows->optional_text(1).value() : rows->text(0).value());
  }

  // A photo-like 400 x 300 JPEG (smooth structure plus noise), whose thumbnail has its size.
  static fs::path write_photo() {
    if (VIPS_INIT("ferrolanth-bench") != 0) throw std::runtime_error("vips_init failed");
    const fs::path out = scratch_dir() / "listener-photo.jpg";
    VipsImage *perlin = nullptr, *noise = nullptr, *sum = nullptr, *bands = nullptr, *rgb = nullptr, *tagged = nullptr;
    if (vips_perlin(&perlin, 400, 300, "cell_size", 64, nullptr) ||
        vips_gaussnoise(&noise, 400, 300, "sigma", 20.0, "mean", 128.0, nullptr) ||
        vips_add(perlin, noise, &sum, nullptr))
      throw std::runtime_error(vips_error_buffer());
    VipsImage* in[] = {sum, noise, sum};
    if (vips_bandjoin(in, &bands, 3, nullptr) || vips_cast(bands, &rgb, VIPS_FORMAT_UCHAR, nullptr) ||
        vips_copy(rgb, &tagged, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr) ||
        vips_jpegsave(tagged, out.c_str(), "Q", 90, nullptr))
      throw std::runtime_error(vips_error_buffer());
    for (VipsImage* image : {perlin, noise, sum, bands, rgb, tagged}) g_object_unref(image);
    return out;
  }

  // 1 GiB that sniffs as an MP4 video, from a 64 MiB block of random bytes written sixteen times.
  static fs::path write_video() {
    const fs::path out = scratch_dir() / "listener-video.mp4";
    std::string block(64 * kMiB, '\0');
    std::mt19937_64 rng(21);
    for (std::size_t i = 0; i + 8 <= block.size(); i += 8) {
      const std::uint64_t v = rng();
      std::memcpy(block.data() + i, &v, 8);
    }
    std::memcpy(block.data(), "\0\0\0\x18" "ftypisom", 12);
    auto fd = open_fd(out, O_WRONLY | O_CREAT | O_TRUNC);
    for (std::uint64_t done = 0; fd && done < kMediaBytes; done += block.size())
      if (!write_all(fd->get(), block)) throw std::runtime_error("cannot write the video");
    return out;
  }

  fs::path vault_dir;
  KeyBytes master_key;
  AppState state;
  SilentHandle app;
  std::string photo_id, video_id;
  std::unique_ptr<test::ListenerThread> listener;
};

ListenerVault& vault() {
  static ListenerVault instance;
  return instance;
}

// Reads a file once so that the runs measure the page cache, not the disk.
void warm_up(const fs::path& path) {
  auto fd = open_fd(path, O_RDONLY);
  std::string buffer(kMiB, '\0');
  while (fd && read_full(fd->get(), buffer.data(), buffer.size()).value_or(0) > 0) {
  }
}

void BM_ThumbnailAnswer(benchmark::State& state) {
  ListenerVault& v = vault();
  const std::string token = v.token(v.photo_id);
  for (auto _ : state) {
    auto response = handle_media_request(v.app, MediaRequest{"/thumb/" + token, std::nullopt});
    if (response.status != 200) state.SkipWithError("thumbnail failed");
    benchmark::DoNotOptimize(response.body.data());
  }
}
BENCHMARK(BM_ThumbnailAnswer)->Unit(benchmark::kMicrosecond)->Apply(repeated);

void BM_ThumbnailLimit(benchmark::State& state) {
  ListenerVault& v = vault();
  const fs::path sealed_path = v.file_of(v.photo_id, "thumbnails", true);
  const Key32 key = derive_subkey(v.master_key, kLabelThumbnails);
  for (auto _ : state) {
    auto sealed = read_file_prefix(sealed_path, 64 * kMiB);
    auto jpeg = sealed ? open_blob(key, *sealed) : std::unexpected(CryptoError{});
    if (!jpeg) state.SkipWithError("thumbnail failed");
    benchmark::DoNotOptimize(jpeg->data());
  }
}
BENCHMARK(BM_ThumbnailLimit)->Unit(benchmark::kMicrosecond)->Apply(repeated);

// A new connection per answer; the client reads one byte and leaves, then the listener is given
// the time to drop that answer, so that each first byte comes from a listener with nothing to do.
void BM_FirstByteWhole1GiB(benchmark::State& state) {
  ListenerVault& v = vault();
  const std::string token = v.token(v.video_id);
  const std::string request = test::request_text(v.listener->port(), "/stream/" + token);
  warm_up(v.file_of(v.video_id, "objects", false));
  for (auto _ : state) {
    {
      test::RawClient client(v.listener->port());
      client.send(request);
      char byte;
      if (::recv(client.fd(), &byte, 1, 0) != 1) state.SkipWithError("no answer");
      state.PauseTiming();
    }
    std::this_thread::sleep_for(kPause);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FirstByteWhole1GiB)->Unit(benchmark::kMicrosecond)->Apply(repeated);

// Timed as the first byte is: each run after the same pause.
void BM_OneChunkLimit(benchmark::State& state) {
  ListenerVault& v = vault();
  const fs::path object = v.file_of(v.video_id, "objects", false);
  const Key32 key = derive_subkey(v.master_key, kLabelMedia);
  for (auto _ : state) {
    {
      auto chunk = decrypt_range(key, object, 0, kChunkSize);
      if (!chunk || chunk->size() != kChunkSize) state.SkipWithError("decryption failed");
      benchmark::DoNotOptimize(chunk->data());
      state.PauseTiming();
    }
    std::this_thread::sleep_for(kPause);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_OneChunkLimit)->Unit(benchmark::kMicrosecond)->Apply(repeated);

void BM_SequentialRanges1GiB(benchmark::State& state) {
  ListenerVault& v = vault();
  const std::string token = v.token(v.video_id);
  warm_up(v.file_of(v.video_id, "objects", false));
  for (auto _ : state) {
    test::RawClient client(v.listener->port());
    for (std::uint64_t at = 0; at < kMediaBytes; at += kRangeBytes) {
      const std::string range = "Range: bytes=" + std::to_string(at) + "-" + std::to_string(at + kRangeBytes - 1);
      client.send(test::request_text(v.listener->port(), "/stream/" + token, {range}));
      const test::RawAnswer head = client.read_head();
      std::uint64_t sum = 0;
      const std::uint64_t received =
          client.read_body(kRangeBytes, [&](std::string_view bytes) { sum += static_cast<unsigned char>(bytes[0]); });
      benchmark::DoNotOptimize(sum);
      if (head.status != 206 || received != kRangeBytes) state.SkipWithError("range failed");
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMediaBytes));
}
BENCHMARK(BM_SequentialRanges1GiB)->Unit(benchmark::kMillisecond)->Iterations(1)->Apply(repeated);

void BM_SequentialDecrypt1GiB(benchmark::State& state) {
  ListenerVault& v = vault();
  const fs::path object = v.file_of(v.video_id, "objects", false);
  warm_up(object);
  const Key32 key = derive_subkey(v.master_key, kLabelMedia);
  for (auto _ : state) {
    for (std::uint64_t at = 0; at < kMediaBytes; at += kRangeBytes) {
      auto range = decrypt_range(key, object, at, at + kRangeBytes);
      if (!range || range->size() != kRangeBytes) state.SkipWithError("decryption failed");
      benchmark::DoNotOptimize(range->data());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMediaBytes));
}
BENCHMARK(BM_SequentialDecrypt1GiB)->Unit(benchmark::kMillisecond)->Iterations(1)->Apply(repeated);

}  // namespace

FERROLANTH_RATIO("thumbnail answer 400x300 / (read file + open_blob)", "BM_ThumbnailAnswer/repeats:5/real_time",
                 "BM_ThumbnailLimit/repeats:5/real_time", "<= 1.5");
FERROLANTH_RATIO("first byte of a whole 1 GiB media over the listener / one chunk read and decrypted",
                 "BM_FirstByteWhole1GiB/repeats:5/real_time", "BM_OneChunkLimit/repeats:5/real_time", "<= 3");
FERROLANTH_RATIO("1 GiB in 8 MiB ranges over the listener / the same ranges decrypted in process",
                 "BM_SequentialRanges1GiB/iterations:1/repeats:5/real_time",
                 "BM_SequentialDecrypt1GiB/iterations:1/repeats:5/real_time", "<= 1.5");

}  // namespace ferrolanth::bench
