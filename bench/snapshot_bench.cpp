// Save and load of the catalogue snapshot for a large collection: 100,000 media with two tags
// each and 100,000 audit rows, against the limit of sealing and writing (through the same flushed
// temporary file and rename) the same number of bytes. Each iteration of the save and load
// benchmarks also measures the limit right after, so that their counters (ms, limit_ms, ratio,
// file_MB) compare times taken under the same load of the machine; the ratios printed after the
// table compare the separate runs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "common/hex.hpp"
#include "bench_support.hpp"
#include "crypto/crypto.hpp"
#include "db/atomic_file.hpp"
#include "db/database.hpp"
#include "db/snapshot.hpp"

namespace ferrolanth {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Fixture sizes: each medium gets two media_tags rows, so the catalogue holds 200,000 tag links
// spread over 64 tags beside the 100,000 media and 100,000 audit rows.
constexpr int kMedia = 100000;
constexpr int kTags = 64;
constexpr int kAuditRows = 100000;

// Builds a UUID-shaped id after the prefix. For prefix "" and n = 1 the first four fields read
// "00000001-0001-4001-a007". Distinct n give distinct first fields, so ids under one prefix never
// repeat.
std::string hex_id(const char* prefix, int n) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s%08x-%04x-4%03x-a%03x-%012x", prefix, n, n & 0xffff, n & 0xfff, (n * 7) & 0xfff,
                n * 2654435761u);
  return buf;
}

// Any failed setup statement aborts the run, so no benchmark ever measures a partly filled
// catalogue.
void must(const std::expected<std::int64_t, std::string>& r) {
  if (!r) {
    std::fprintf(stderr, "setup failed: %s\n", r.error().c_str());
    std::abort();
  }
}

// One catalogue shared by the three benchmarks, holding the key that save, load and the limit all
// use. plaintext_size is the length of the snapshot's JSON before sealing.
struct Fixture {
  fs::path dir;
  KeyBytes key;
  Database db;
  std::size_t plaintext_size = 0;

  // The function-local static builds the fixture on the first call only. Every benchmark calls it
  // before its loop, so filling 300,065 rows is never timed.
  static Fixture& get() {
    static Fixture fixture = make();
    return fixture;
  }

  static Fixture make() {
    const fs::path dir = bench::scratch_dir() / "snapshot";
    fs::create_directories(dir);
    // The key is fresh on each run, so a snapshot file left by an earlier run cannot be loaded;
    // BM_LoadSnapshot saves one first.
    const std::string key_bytes = random_bytes(kKeySize);
    Fixture f{dir, KeyBytes(KeyView(reinterpret_cast<const std::uint8_t*>(key_bytes.data()), kKeySize)),
              std::move(open_catalogue_db().value())};
    Database& db = f.db;
    // All inserts run inside one transaction that commits once, at the end of setup.
    must(db.execute("BEGIN"));
    must(db.execute("INSERT INTO categories (id, parent_id, name, confidentiality, created_at) VALUES (?1,?2,?3,?4,?5)",
                    {hex_id("", 1), std::nullopt, "Voyages", "PRIVATE", 1700000000}));
    for (int t = 0; t < kTags; ++t)
      must(db.execute("INSERT INTO tags (id, name) VALUES (?1,?2)", {hex_id("t", t), "étiquette " + std::to_string(t)}));
    for (int m = 0; m < kMedia; ++m) {
      // Media ids start from n = 100, so none equals the category id built from n = 1.
      const std::string id = hex_id("", m + 100);
      // The random 64-hex-digit hash shards the paths. A hash starting "ab12" gives
      // "ab/12/<id>.bin" and "ab/12/<id>.thumb".
      const std::string hash = to_hex(random_bytes(32));
      const std::string object = hash.substr(0, 2) + "/" + hash.substr(2, 2) + "/" + id + ".bin";
      const std::string thumb = hash.substr(0, 2) + "/" + hash.substr(2, 2) + "/" + id + ".thumb";
      // Row patterns: every tenth medium (m % 10 == 0) is a video/mp4 and the rest are photos.
      // Ratings cycle 0 to 5, every third medium is a favourite, and every fiftieth has a
      // deleted_at time while the others leave it NULL.
      must(db.execute(
          "INSERT INTO media (id, category_id, album_id, kind, name, rating, mime, object_path, thumbnail_path, "
          "original_hash, size_bytes, favorite, imported_at, deleted_at) "
          "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14)",
          {id, hex_id("", 1), std::nullopt, m % 10 ? "photo" : "video", "IMG_2024_" + std::to_string(m) + ".jpg",
           m % 6, m % 10 ? "image/jpeg" : "video/mp4", object, thumb, hash, 3000000 + m, m % 3 == 0,
           1700000000 + m, m % 50 ? std::optional<std::int64_t>() : std::optional<std::int64_t>(1700100000)}));
      // The two tags are m % 64 and (m + 7) % 64, which always differ, so no (media, tag) pair
      // repeats.
      for (int k = 0; k < 2; ++k)
        must(db.execute("INSERT INTO media_tags (media_id, tag_id) VALUES (?1,?2)", {id, hex_id("t", (m + k * 7) % kTags)}));
    }
    // Odd rows are "media_import" with detail "photo"; even rows are "unlock_success" with a NULL
    // detail.
    for (int a = 0; a < kAuditRows; ++a)
      must(db.execute("INSERT INTO audit_log (ts, event, detail) VALUES (?1,?2,?3)",
                      {1700000000 + a, a % 2 ? "media_import" : "unlock_success",
                       a % 2 ? std::optional<std::string>("photo") : std::nullopt}));
    must(db.execute("COMMIT"));
    // Measured once, so each limit run seals exactly as many bytes as a save. value() throws if
    // the snapshot cannot be read.
    f.plaintext_size = to_json(read_snapshot(db).value()).size();
    return f;
  }
};

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Seals and writes as many bytes as the snapshot holds, the way a save writes them.
double limit_seconds(Fixture& f) {
  // The filler string is built before the clock starts. Only its length ties it to the snapshot.
  const std::string plaintext(f.plaintext_size, 'x');
  const auto start = Clock::now();
  // The subkey derivation falls inside the timed span.
  const Key32 key = derive_subkey(f.key, kLabelDb);
  auto sealed = seal_blob(key, plaintext);
  // A failed seal or write aborts the whole program rather than recording a short time.
  if (!sealed || !replace_file(f.dir / "limit.enc", f.dir / "limit.enc.tmp", *sealed)) std::abort();
  return seconds_since(start);
}

// Averages over iterations. For example, five iterations totalling 2.0 s of work and 0.8 s of
// limit give ms 400, limit_ms 160 and ratio 2.5. file_MB is the size of the saved snapshot file in
// bytes / 1e6.
void report(benchmark::State& state, Fixture& f, double total, double limit_total) {
  const double runs = static_cast<double>(state.iterations());
  state.counters["ms"] = 1000 * total / runs;
  state.counters["limit_ms"] = 1000 * limit_total / runs;
  state.counters["ratio"] = total / limit_total;
  state.counters["file_MB"] = static_cast<double>(fs::file_size(f.dir / kSnapshotFileName)) / 1e6;
}

void BM_SaveSnapshot(benchmark::State& state) {
  Fixture& f = Fixture::get();
  double total = 0;
  double limit_total = 0;
  // The limit runs after each save but outside SetIterationTime, so it only feeds limit_total and
  // never the reported time.
  for (auto _ : state) {
    const auto start = Clock::now();
    if (!save_snapshot(f.db, f.dir, f.key)) std::abort();
    const double took = seconds_since(start);
    state.SetIterationTime(took);
    total += took;
    limit_total += limit_seconds(f);
  }
  report(state, f, total, limit_total);
}

void BM_LoadSnapshot(benchmark::State& state) {
  Fixture& f = Fixture::get();
  // Saves before the loop, so every load reads a snapshot sealed under this run's key.
  if (!save_snapshot(f.db, f.dir, f.key)) std::abort();
  double total = 0;
  double limit_total = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    // Each iteration loads into a fresh empty catalogue, and opening that catalogue is counted in
    // the time.
    auto db = open_catalogue_db();
    if (!db || !load_snapshot(*db, f.dir, f.key)) std::abort();
    const double took = seconds_since(start);
    state.SetIterationTime(took);
    total += took;
    limit_total += limit_seconds(f);
  }
  report(state, f, total, limit_total);
}

void BM_SnapshotSealAndWriteLimit(benchmark::State& state) {
  Fixture& f = Fixture::get();
  for (auto _ : state) state.SetIterationTime(limit_seconds(f));
}

// With UseManualTime, only what SetIterationTime receives is reported. Iterations(5) fixes the
// count, which gives the "/iterations:5/manual_time" suffix used by the ratios below.
BENCHMARK(BM_SaveSnapshot)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LoadSnapshot)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SnapshotSealAndWriteLimit)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

FERROLANTH_RATIO("snapshot save, 100k media / seal and write of as many bytes",
                 "BM_SaveSnapshot/iterations:5/manual_time", "BM_SnapshotSealAndWriteLimit/iterations:5/manual_time",
                 "under 4, and under 1 s");
FERROLANTH_RATIO("snapshot load, 100k media / seal and write of as many bytes",
                 "BM_LoadSnapshot/iterations:5/manual_time", "BM_SnapshotSealAndWriteLimit/iterations:5/manual_time",
                 "under 4, and under 1 s");

}  // namespace
}  // namespace ferrolanth
