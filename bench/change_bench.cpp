// A catalogue change against what its save must cost, at 1,000, 50,000 and 100,000 media: vaults
// made by ferrolanth_catalogue_gen, opened the way an unlock opens them, then media_set_rating on
// one media after another. Each sample times one change and, right after it under the same load
// of the machine, the floors:
//   answer floor: sealing (seal_blob) the snapshot's text and replacing a file of that size in the
//                 vault folder (temporary file, write, fsync, rename, folder fsync);
//   CPU floor:    writing the same rows' JSON from memory, then sealing it.
// The change's CPU time is the process's. Each benchmark reports one sample set's median as its
// time; the ratios after the table compare the medians of this run. The bulk rating times 20
// changes in a row against 20 answer floors in a row.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "common/clock.hpp"
#include "crypto/crypto.hpp"
#include "db/atomic_file.hpp"
#include "db/database.hpp"
#include "db/snapshot.hpp"
#include "lib/app_state.hpp"
#include "lib/catalogue_commands.hpp"
#include "lib/listing_tags.hpp"
#include "vault/vault.hpp"

namespace ferrolanth {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kPassword = "bench password";
constexpr int kSamples = 7;
constexpr int kBulk = 20;
constexpr int kBulkRuns = 3;

double process_cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "change bench: %s\n", what.c_str());
  std::abort();
}

// An unlocked vault of `count` media, as vault_unlock leaves the state.
struct Vault {
  fs::path dir;
  AppState state;
  KeyBytes key;
  std::vector<std::string> media_ids;
  VaultSnapshot rows;  // the catalogue in memory, for the CPU floor

  explicit Vault(int count) : dir(bench::scratch_dir() / ("change-" + std::to_string(count))) {
    const fs::path vault_dir = dir / "vault";
    const fs::path key_dir = dir / "key";
    fs::create_directories(dir);
    const std::string command = std::string("'") + FERROLANTH_CATALOGUE_GEN + "' '" + vault_dir.string() + "' '" +
                                key_dir.string() + "' '" + kPassword + "' " + std::to_string(count) + " > /dev/null";
    if (std::system(command.c_str()) != 0) fail("ferrolanth_catalogue_gen failed");
    auto opened = open_vault(vault_dir, key_dir, kPassword);
    if (!opened) fail("cannot open the vault");
    key = *opened;
    auto db = open_catalogue_db();
    if (!db) fail(db.error());
    if (auto loaded = load_snapshot(*db, vault_dir, key); !loaded) fail(loaded.error());
    if (auto audited = append_audit(*db, unix_now(), "unlock_success", std::nullopt); !audited) fail(audited.error());
    if (auto saved = save_snapshot(*db, vault_dir, key); !saved) fail(saved.error());
    keep_link_index(*db);
    auto ids = db->query("SELECT id FROM media ORDER BY imported_at DESC LIMIT 64");
    if (!ids) fail(ids.error());
    while (ids->next().value()) media_ids.push_back(ids->text(0).value());
    auto read = read_snapshot(*db);
    if (!read) fail(read.error());
    rows = std::move(*read);
    *state.master_key.lock() = key;
    *state.vault_dir.lock() = vault_dir;
    *state.db.lock() = std::move(*db);
  }

  fs::path vault_dir() const { return dir / "vault"; }

  static Vault& of(int count) {
    static std::map<int, std::unique_ptr<Vault>> vaults;
    auto& vault = vaults[count];
    if (!vault) vault = std::make_unique<Vault>(count);
    return *vault;
  }
};

struct Times {
  double answer = 0, cpu = 0;
};

int next_rating = 0;

// One media_set_rating, as the dispatcher runs it.
Times change(Vault& v, int n) {
  const double cpu = process_cpu_seconds();
  const auto start = Clock::now();
  if (auto done = media_set_rating(v.state, v.media_ids[n % v.media_ids.size()], ++next_rating % 6); !done)
    fail(done.error());
  return {since(start), process_cpu_seconds() - cpu};
}

// The floors: the rows' JSON written from memory and sealed (CPU), the sealed text written as a
// file of the snapshot's size (answer: seal and replacement only).
Times measure_floor(Vault& v) {
  const double cpu = process_cpu_seconds();
  const std::string plaintext = to_json(v.rows);
  const auto start = Clock::now();
  const Key32 key = derive_subkey(v.key, kLabelDb);
  auto sealed = seal_blob(key, plaintext);
  if (!sealed) fail("seal failed");
  const double cpu_used = process_cpu_seconds() - cpu;
  if (auto written = replace_file(v.vault_dir() / "floor.enc", v.vault_dir() / "floor.enc.tmp", *sealed); !written)
    fail(written.error());
  return {since(start), cpu_used};
}

// What `measure` gives for the vault of `count` media: measured once per size, shared by the
// benchmarks that report it.
template <class T>
const T& once_per_size(int count, T (*measure)(Vault&)) {
  static std::map<int, T> all;
  auto found = all.find(count);
  if (found == all.end()) found = all.emplace(count, measure(Vault::of(count))).first;
  return found->second;
}

struct Samples {
  std::vector<double> answer, floor_answer, cpu, floor_cpu;
};

Samples take_samples(Vault& v) {
  Samples s;
  change(v, 0);  // the first change after the unlock, not measured
  for (int i = 1; i <= kSamples; ++i) {
    const Times c = change(v, i);
    const Times f = measure_floor(v);
    s.answer.push_back(c.answer);
    s.cpu.push_back(c.cpu);
    s.floor_answer.push_back(f.answer);
    s.floor_cpu.push_back(f.cpu);
  }
  return s;
}

const Samples& samples_of(int count) { return once_per_size(count, take_samples); }

void report(benchmark::State& state, const std::vector<double>& values) {
  for (auto _ : state) state.SetIterationTime(median(values));
  state.counters["min_ms"] = 1000 * *std::min_element(values.begin(), values.end());
  state.counters["max_ms"] = 1000 * *std::max_element(values.begin(), values.end());
  state.counters["file_MB"] =
      static_cast<double>(fs::file_size(Vault::of(static_cast<int>(state.range(0))).vault_dir() / kSnapshotFileName)) /
      1e6;
}

void BM_ChangeAnswer(benchmark::State& state) { report(state, samples_of(static_cast<int>(state.range(0))).answer); }
void BM_ChangeAnswerFloor(benchmark::State& state) {
  report(state, samples_of(static_cast<int>(state.range(0))).floor_answer);
}
void BM_ChangeCpu(benchmark::State& state) { report(state, samples_of(static_cast<int>(state.range(0))).cpu); }
void BM_ChangeCpuFloor(benchmark::State& state) {
  report(state, samples_of(static_cast<int>(state.range(0))).floor_cpu);
}

// 20 ratings in a row, as the page sends a bulk rating (each waited for), against 20 answer
// floors in a row; the median of a few runs of each.
struct Bulk {
  std::vector<double> ratings, floors;
};

Bulk take_bulk(Vault& v) {
  Bulk b;
  for (int run = 0; run < kBulkRuns; ++run) {
    double ratings = 0, floors = 0;
    for (int i = 0; i < kBulk; ++i) ratings += change(v, i).answer;
    for (int i = 0; i < kBulk; ++i) floors += measure_floor(v).answer;
    b.ratings.push_back(ratings);
    b.floors.push_back(floors);
  }
  return b;
}

const Bulk& bulk_of(int count) { return once_per_size(count, take_bulk); }

void BM_BulkRating(benchmark::State& state) { report(state, bulk_of(static_cast<int>(state.range(0))).ratings); }
void BM_BulkRatingFloor(benchmark::State& state) {
  report(state, bulk_of(static_cast<int>(state.range(0))).floors);
}

#define FERROLANTH_CHANGE_BENCH(name) \
  BENCHMARK(name)->Arg(1000)->Arg(50000)->Arg(100000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond)
FERROLANTH_CHANGE_BENCH(BM_ChangeAnswer);
FERROLANTH_CHANGE_BENCH(BM_ChangeAnswerFloor);
FERROLANTH_CHANGE_BENCH(BM_ChangeCpu);
FERROLANTH_CHANGE_BENCH(BM_ChangeCpuFloor);
BENCHMARK(BM_BulkRating)->Arg(100000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BulkRatingFloor)->Arg(100000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

FERROLANTH_RATIO("change answer / answer floor, 1,000 media", "BM_ChangeAnswer/1000/iterations:1/manual_time",
                 "BM_ChangeAnswerFloor/1000/iterations:1/manual_time", "1.3 at 100,000");
FERROLANTH_RATIO("change CPU / CPU floor, 1,000 media", "BM_ChangeCpu/1000/iterations:1/manual_time",
                 "BM_ChangeCpuFloor/1000/iterations:1/manual_time", "1.5 at 100,000");
FERROLANTH_RATIO("change answer / answer floor, 50,000 media", "BM_ChangeAnswer/50000/iterations:1/manual_time",
                 "BM_ChangeAnswerFloor/50000/iterations:1/manual_time", "1.3 at 100,000");
FERROLANTH_RATIO("change CPU / CPU floor, 50,000 media", "BM_ChangeCpu/50000/iterations:1/manual_time",
                 "BM_ChangeCpuFloor/50000/iterations:1/manual_time", "1.5 at 100,000");
FERROLANTH_RATIO("change answer / answer floor, 100,000 media", "BM_ChangeAnswer/100000/iterations:1/manual_time",
                 "BM_ChangeAnswerFloor/100000/iterations:1/manual_time", "1.3 at 100,000");
FERROLANTH_RATIO("change CPU / CPU floor, 100,000 media", "BM_ChangeCpu/100000/iterations:1/manual_time",
                 "BM_ChangeCpuFloor/100000/iterations:1/manual_time", "1.5 at 100,000");
FERROLANTH_RATIO("bulk rating of 20 / 20 answer floors, 100,000 media", "BM_BulkRating/100000/iterations:1/manual_time",
                 "BM_BulkRatingFloor/100000/iterations:1/manual_time", "1.3");

}  // namespace
}  // namespace ferrolanth
