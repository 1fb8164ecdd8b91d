// The media listings of a collection of 50,000 media, through the dispatcher as the page calls
// them (command body and JSON answer), each against writing the same JSON from rows already in
// memory: the same MediaWithTags values held in a vector, written with the records' own writer in
// ASCII, as the listings write; as the page repeats a listing (with the links kept in memory beside
// the connection), right after a rating and right after a change of every media (both of which keep
// the links in memory), and right after a change of the links (which drops them, so that the
// listing reads every link again). Then the shell's part for the largest answer: the reply
// text and the page's JavaScript string.
//
// The collection is made the way a vault gets it: imports in sessions (many media of one second),
// six categories of uneven size, most media named, 15% videos, 10% favourites, 4% in the trash,
// half with a thumbnail, 60% tagged with one to four of 48 tags. It is saved as a snapshot and
// loaded into a fresh database, as an unlock does.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "common/hex.hpp"
#include "crypto/crypto.hpp"
#include "db/database.hpp"
#include "db/records.hpp"
#include "db/snapshot.hpp"
#include "lib/app_handle.hpp"
#include "lib/app_state.hpp"
#include "lib/catalogue_commands.hpp"
#include "lib/dispatcher.hpp"
#include "shell/ipc_protocol.hpp"

namespace ferrolanth::bench {
namespace {

namespace fs = std::filesystem;

constexpr int kMedia = 50000;
constexpr int kTags = 48;

// Share of the collection in each category, in tenths of a percent; the first is listed by the
// "large category" benchmark, the last by the "small category" one.
constexpr int kCategoryShares[] = {520, 200, 120, 80, 50, 30};
constexpr const char* kCategoryNames[] = {"Famille", "Voyages", "Maison", "Amis", "Travail", "Archives"};

class BenchApp final : public AppHandle {
 public:
  bool emit(std::string_view, std::string_view) override { return true; }
};

void must(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "setup failed: %s\n", what.c_str());
    std::abort();
  }
}

// `words` random 64-bit words as lowercase hexadecimal.
std::string random_hex(std::mt19937_64& rng, int words) {
  std::string bytes;
  for (int i = 0; i < words; ++i) {
    const auto word = rng();
    bytes.append(reinterpret_cast<const char*>(&word), sizeof word);
  }
  return to_hex(bytes);
}

// Shaped like the version-4 UUIDs of the program's ids.
std::string uuid_like(std::mt19937_64& rng) {
  const std::string hex = random_hex(rng, 2);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-4" + hex.substr(13, 3) + "-a" + hex.substr(17, 3) + "-" +
         hex.substr(20, 12);
}

std::string hash_like(std::mt19937_64& rng) { return random_hex(rng, 4); }

const char* const kNameWords[] = {"Plage", "Été", "Anniversaire de Léa", "Randonnée", "Marché de Noël",
                                  "Pique-nique", "Château", "Forêt", "Neige", "Coucher de soleil"};

struct Collection {
  BenchApp app;
  AppState* state = nullptr;
  std::string large_category;
  std::string small_category;

  static Collection& get() {
    static Collection* collection = make().release();
    return *collection;
  }

  static std::unique_ptr<Collection> make() {
    auto c = std::make_unique<Collection>();
    auto state = std::make_shared<AppState>();
    c->state = state.get();
    c->app.state().manage(state);

    std::mt19937_64 rng(20240613);
    auto db = open_catalogue_db();
    must(db.has_value(), "open");
    auto exec = [&](std::string_view sql, std::initializer_list<Param> params) {
      auto r = db->execute(sql, params);
      must(r.has_value(), r ? "" : r.error());
    };
    exec("BEGIN", {});
    std::vector<std::string> categories;
    for (int i = 0; i < 6; ++i) {
      categories.push_back(uuid_like(rng));
      exec("INSERT INTO categories (id, parent_id, name, confidentiality, created_at) VALUES (?1,?2,?3,?4,?5)",
           {categories.back(), std::nullopt, kCategoryNames[i], i == 5 ? "ULTRA_PRIVATE" : "NORMAL",
            1600000000 + i});
    }
    c->large_category = categories.front();
    c->small_category = categories.back();
    std::vector<std::string> tags;
    for (int t = 0; t < kTags; ++t) {
      tags.push_back(uuid_like(rng));
      const std::string name = t % 3 == 0 ? "Été " + std::to_string(2000 + t) : "tag-" + std::to_string(t);
      exec("INSERT INTO tags (id, name) VALUES (?1,?2)", {tags.back(), name});
    }

    std::int64_t now = 1650000000;
    for (int m = 0; m < kMedia; ++m) {
      // Imports come in sessions: a few media per second, with hours between sessions.
      if (m % 400 == 0) now += 3600 * 24;
      if (rng() % 3 == 0) now += 1;
      int pick = static_cast<int>(rng() % 1000);
      int category = 0;
      while (pick >= kCategoryShares[category]) pick -= kCategoryShares[category++];
      const bool video = rng() % 100 < 15;
      const std::string id = uuid_like(rng);
      const std::string hash = hash_like(rng);
      const std::string object = hash.substr(0, 2) + "/" + hash.substr(2, 2) + "/" + id;
      std::optional<std::string> name;
      if (rng() % 10 < 8) {
        name = rng() % 2 ? std::string(video ? "VID_" : "IMG_") + std::to_string(20200101 + m) + "_" +
                               std::to_string(100000 + rng() % 900000) + (video ? ".mp4" : ".jpg")
                         : std::string(kNameWords[rng() % std::size(kNameWords)]) + " " + std::to_string(m % 97);
      }
      std::optional<std::string> thumbnail;
      if (rng() % 2) {
        const std::string thumb = uuid_like(rng);
        thumbnail = thumb.substr(0, 2) + "/" + thumb.substr(2, 2) + "/" + thumb;
      }
      std::optional<std::int64_t> deleted;
      if (rng() % 100 < 4) deleted = now + 100;
      exec("INSERT INTO media (id, category_id, album_id, kind, name, rating, mime, object_path, thumbnail_path, "
           "original_hash, size_bytes, favorite, imported_at, deleted_at) "
           "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14)",
           {id, categories[category], std::nullopt, video ? "video" : "photo", name,
            static_cast<std::int64_t>(rng() % 6), video ? "video/mp4" : "image/jpeg", object, thumbnail, hash,
            static_cast<std::int64_t>(200000 + rng() % 40000000), rng() % 10 == 0, now, deleted});
      if (rng() % 10 < 6) {
        const int count = 1 + static_cast<int>(rng() % 4);
        for (int k = 0; k < count; ++k)
          exec("INSERT OR IGNORE INTO media_tags (media_id, tag_id) VALUES (?1,?2)", {id, tags[rng() % kTags]});
      }
    }
    exec("COMMIT", {});

    // Through the snapshot into a fresh database, as an unlock fills it.
    const fs::path dir = scratch_dir() / "listing";
    fs::create_directories(dir);
    const std::string key_bytes = random_bytes(kKeySize);
    const KeyBytes key(KeyView(reinterpret_cast<const std::uint8_t*>(key_bytes.data()), kKeySize));
    must(save_snapshot(*db, dir, key).has_value(), "save");
    auto fresh = open_catalogue_db();
    must(fresh.has_value(), "open");
    auto loaded = load_snapshot(*fresh, dir, key);
    must(loaded.has_value(), loaded ? "" : loaded.error());
    *state->db.lock() = std::move(*fresh);
    return c;
  }
};

struct Listing {
  const char* command;
  std::string payload;
};

Listing listing_of(int which) {
  Collection& c = Collection::get();
  switch (which) {
    case 0: return {"media_list", R"({"categoryId":")" + c.large_category + "\"}"};
    case 1: return {"media_list", R"({"categoryId":")" + c.small_category + "\"}"};
    case 2: return {"media_list_filtered", R"({"filter":"recent"})"};
    case 3: return {"media_list_filtered", R"({"filter":"photos"})"};
    case 4: return {"media_list_filtered", R"({"filter":"videos"})"};
    default: return {"media_list_filtered", R"({"filter":"favorites"})"};
  }
}

const char* const kListingNames[] = {"large_category", "small_category", "recent", "photos", "videos", "favorites"};

// The answer's JSON text as the page receives it from the dispatcher.
std::string answer_of(const Listing& listing) {
  std::string json;
  Invocation invocation{listing.command, listing.payload, Responder([&json](CommandOutcome outcome) {
                          must(outcome.has_value(), outcome ? "" : outcome.error());
                          json = std::move(*outcome);
                        })};
  must(invoke_handler(Collection::get().app, std::move(invocation)), "dispatch");
  return json;
}

// The same items as values in memory.
std::vector<MediaWithTags> items_of(int which) {
  Collection& c = Collection::get();
  auto items = which == 0   ? media_list(*c.state, c.large_category)
               : which == 1 ? media_list(*c.state, c.small_category)
                            : media_list_filtered(*c.state, std::string(kListingNames[which]));
  must(items.has_value(), items ? "" : items.error());
  return std::move(*items);
}

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// One listing and its yardstick, one after the other: their buffers of tens of megabytes meet the
// same state of the allocator (on these machines fresh pages cost more than writing the JSON),
// and the two times are taken under the same load of the machine.
struct Pair {
  double listing = 0;
  double yardstick = 0;
  std::size_t bytes = 0;
};

Pair run_pair(const Listing& listing, const std::vector<MediaWithTags>& items) {
  Pair pair;
  auto start = Clock::now();
  std::string json = answer_of(listing);
  pair.listing = seconds_since(start);
  pair.bytes = json.size();
  benchmark::DoNotOptimize(json.data());
  json = {};
  start = Clock::now();
  std::string yardstick = to_ascii_json(items);
  pair.yardstick = seconds_since(start);
  benchmark::DoNotOptimize(yardstick.data());
  return pair;
}

enum class Before { Nothing, Rating, Tagging, EveryMedia };

// A change that leaves every answer as it was: a media's rating written again, a link added and
// removed again, or every media's name written again.
void change_the_database(Before change) {
  auto db = Collection::get().state->db.lock();
  const auto run = [&](const char* sql) {
    auto changed = (*db)->execute(sql);
    must(changed.has_value(), changed ? "" : changed.error());
  };
  if (change == Before::Rating) {
    run("UPDATE media SET rating = rating WHERE rowid = 1");
  } else if (change == Before::EveryMedia) {
    run("UPDATE media SET name = name");
  } else {
    run("INSERT INTO media_tags (media_id, tag_id) VALUES ('no such media', 'no such tag')");
    run("DELETE FROM media_tags WHERE media_id = 'no such media'");
  }
}

// BM_Listing times the listing through the dispatcher, BM_ListingYardstick the same JSON written
// from the items in memory with the records' writer; both run the pair in every iteration. The
// counter `paired_ratio` divides the listing's total by the yardstick's of the same iterations.
// The ...AfterRating, ...AfterTagging and ...AfterEveryMedia pairs change the database (untimed)
// before each pair: the listing as the page sees it right after an edit.
void listing_pairs(benchmark::State& state, bool time_listing, Before before = Before::Nothing) {
  const int which = static_cast<int>(state.range(0));
  const Listing listing = listing_of(which);
  const std::vector<MediaWithTags> items = items_of(which);
  must(to_ascii_json(items) == answer_of(listing), "the yardstick writes what the page receives");
  double listing_total = 0;
  double yardstick_total = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    if (before != Before::Nothing) {
      state.PauseTiming();
      change_the_database(before);
      state.ResumeTiming();
    }
    const Pair pair = run_pair(listing, items);
    state.SetIterationTime(time_listing ? pair.listing : pair.yardstick);
    listing_total += pair.listing;
    yardstick_total += pair.yardstick;
    bytes = pair.bytes;
  }
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["items"] = static_cast<double>(items.size());
  state.counters["paired_ratio"] = listing_total / yardstick_total;
  state.SetLabel(kListingNames[which]);
}

void BM_Listing(benchmark::State& state) { listing_pairs(state, true); }
void BM_ListingYardstick(benchmark::State& state) { listing_pairs(state, false); }
void BM_ListingAfterRating(benchmark::State& state) { listing_pairs(state, true, Before::Rating); }
void BM_ListingAfterRatingYardstick(benchmark::State& state) { listing_pairs(state, false, Before::Rating); }
void BM_ListingAfterTagging(benchmark::State& state) { listing_pairs(state, true, Before::Tagging); }
void BM_ListingAfterTaggingYardstick(benchmark::State& state) { listing_pairs(state, false, Before::Tagging); }
void BM_ListingAfterEveryMedia(benchmark::State& state) { listing_pairs(state, true, Before::EveryMedia); }
void BM_ListingAfterEveryMediaYardstick(benchmark::State& state) { listing_pairs(state, false, Before::EveryMedia); }

// Five repetitions; ratios from the fastest of them (the least disturbed on a shared machine).
void repeated(benchmark::internal::Benchmark* b) {
  b->DenseRange(0, 5)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.2)->Repetitions(5)
      ->ReportAggregatesOnly(true)->ComputeStatistics("min", fastest);
}

BENCHMARK(BM_Listing)->Apply(repeated);
BENCHMARK(BM_ListingYardstick)->Apply(repeated);
BENCHMARK(BM_ListingAfterRating)->Apply(repeated);
BENCHMARK(BM_ListingAfterRatingYardstick)->Apply(repeated);
BENCHMARK(BM_ListingAfterTagging)->Apply(repeated);
BENCHMARK(BM_ListingAfterTaggingYardstick)->Apply(repeated);
// The change of every media takes longer than most listings: a few iterations each.
void repeated_few(benchmark::internal::Benchmark* b) {
  b->DenseRange(0, 5)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8)->Repetitions(5)
      ->ReportAggregatesOnly(true)->ComputeStatistics("min", fastest);
}

BENCHMARK(BM_ListingAfterEveryMedia)->Apply(repeated_few);
BENCHMARK(BM_ListingAfterEveryMediaYardstick)->Apply(repeated_few);

#define LISTING_RATIO(n, label)                                                               \
  FERROLANTH_RATIO("listing at 50,000 media, " label " / JSON of the same items from memory", \
                   "BM_Listing/" #n "/min_time:0.200/repeats:5/manual_time",                   \
                   "BM_ListingYardstick/" #n "/min_time:0.200/repeats:5/manual_time", "at most 2")

LISTING_RATIO(0, "media_list of the largest category (52%)");
LISTING_RATIO(1, "media_list of the smallest category (3%)");
LISTING_RATIO(2, "recent");
LISTING_RATIO(3, "photos");
LISTING_RATIO(4, "videos");
LISTING_RATIO(5, "favorites");

// The ratios of the pairs right after an edit, for information: one per edit and listing.
const bool kAfterEditRatios = [] {
  struct Edit {
    const char* benchmark;  // after "BM_ListingAfter"
    const char* what;
    const char* run;  // how the benchmark's name tells its length
  };
  const Edit edits[] = {{"Rating", "a rating", "min_time:0.200"},
                        {"Tagging", "a change of the links", "min_time:0.200"},
                        {"EveryMedia", "a change of every media", "iterations:8"}};
  const char* const labels[] = {"largest category", "smallest category", "recent", "photos", "videos", "favorites"};
  for (const Edit& edit : edits) {
    for (int n = 0; n < 6; ++n) {
      const std::string name = std::string("BM_ListingAfter") + edit.benchmark;
      std::string run = "/";
      run += std::to_string(n) + "/" + edit.run + "/repeats:5/manual_time";
      ratios().push_back(Ratio{std::string("listing at 50,000 media right after ") + edit.what + ", " + labels[n] +
                                   " / JSON of the same items from memory",
                               name + run, name + "Yardstick" + run, "for information"});
    }
  }
  return true;
}();

// After the command body, the shell makes the reply text and the JavaScript string that the
// bridge receives, for the largest answer (the "photos" view, some 22 MB): as for the program's
// commands (their value is not read again), and as for a plugin's value (read to check that it is
// JSON), against a plain copy of the same bytes into a fresh buffer.
void BM_ReplyToPage(benchmark::State& state) {
  const std::string answer = answer_of(listing_of(3));
  const auto check = state.range(0) == 0 ? ValueCheck::None : ValueCheck::Parse;
  JSCContext* context = jsc_context_new();
  for (auto _ : state) {
    CommandOutcome outcome = answer;  // the copy stands for the dispatcher's fresh answer
    const auto start = Clock::now();
    GPtr<JSCValue> value = reply_value(context, reply_json(std::move(outcome), check));
    state.SetIterationTime(seconds_since(start));
    benchmark::DoNotOptimize(value.get());
  }
  g_object_unref(context);
  state.SetLabel(state.range(0) == 0 ? "command's value" : "value checked as JSON");
}

void BM_ReplyCopyYardstick(benchmark::State& state) {
  const std::string answer = answer_of(listing_of(3));
  for (auto _ : state) {
    const auto start = Clock::now();
    std::string copy(answer);
    state.SetIterationTime(seconds_since(start));
    benchmark::DoNotOptimize(copy.data());
  }
}

BENCHMARK(BM_ReplyToPage)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5)
    ->Repetitions(3)->ReportAggregatesOnly(true)->ComputeStatistics("min", fastest);
BENCHMARK(BM_ReplyCopyYardstick)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5)
    ->Repetitions(3)->ReportAggregatesOnly(true)->ComputeStatistics("min", fastest);

FERROLANTH_RATIO("reply to the page of the 22 MB answer / copy of its bytes",
                 "BM_ReplyToPage/0/iterations:5/repeats:3/manual_time",
                 "BM_ReplyCopyYardstick/iterations:5/repeats:3/manual_time", "for information");
FERROLANTH_RATIO("reply to the page, value checked as JSON / not read again",
                 "BM_ReplyToPage/1/iterations:5/repeats:3/manual_time",
                 "BM_ReplyToPage/0/iterations:5/repeats:3/manual_time", "for information");

}  // namespace
}  // namespace ferrolanth::bench

