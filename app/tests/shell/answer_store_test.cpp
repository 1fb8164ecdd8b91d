/*
 * Tests AnswerStore, which holds answer texts per web view under random 32-digit lowercase hex ids
 * and hands each one over once, along with the helpers around it: answer_id_of_path reads an id
 * out of an "/answer/" path, serve_answer_request turns a request into a status and body,
 * is_held_value decides which command outcomes go into the store, and the reply builders name a
 * held or pushed id. Every store call takes an explicit time point, so lifetimes are checked
 * against offsets from kNow without sleeping. Owners are plain pointers compared by address.
 */
#include "shell/answer_store.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <set>
#include <thread>
#include <vector>

#include "shell/ipc_protocol.hpp"

namespace ferrolanth {
namespace {

using Json = nlohmann::json;

using namespace std::chrono_literals;
using Clock = AnswerStore::Clock;

int view_a, view_b;  // two web views, as the store sees them: addresses to compare
const AnswerStore::Owner kPage = &view_a;
const AnswerStore::Owner kOtherView = &view_b;
// A fixed instant passed to every call, so expiry checks depend only on the offsets the tests add
// to it.
const Clock::time_point kNow = Clock::time_point() + 1000s;

TEST(AnswerStore, HandsAnAnswerOverOnceAndThenHoldsNothingUnderItsId) {
  AnswerStore store(30s);
  const std::string id = store.keep(kPage, R"([{"name":"été"}])", kNow);
  EXPECT_EQ(store.take(kPage, id, kNow + 1s), R"([{"name":"été"}])");
  // The second take finds nothing and the size drops to zero, so take removes the entry rather
  // than marking it read.
  EXPECT_EQ(store.take(kPage, id, kNow + 1s), std::nullopt);
  EXPECT_EQ(store.size(), 0u);
}

TEST(AnswerStore, IdsAre128RandomBitsInHexadecimalAndNeverRepeat) {
  AnswerStore store(30s);
  std::set<std::string> ids;
  for (int i = 0; i < 1000; ++i) {
    const std::string id = store.keep(kPage, "[]", kNow);
    // Each id round-trips through the path parser, so the store only hands out ids in the exact
    // form answer_id_of_path accepts.
    EXPECT_EQ(answer_id_of_path(std::string(kAnswerPathPrefix) + id), id);
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 1000u);
  // Not the same sequence from one store to the next: the ids come from the random source.
  AnswerStore other(30s);
  // A fresh store's first id must not be among the previous store's 1000 ids, which a per-store
  // counter or a fixed seed would fail.
  EXPECT_FALSE(ids.contains(other.keep(kPage, "[]", kNow)));
}

TEST(AnswerStore, TheTextIsMovedInAndOutNotCopied) {
  AnswerStore store(30s);
  // One mebibyte is far too large for a string's inline buffer, so matching data pointers below
  // mean the same heap buffer went in and came back out.
  std::string text(1 << 20, 'x');
  const char* bytes = text.data();
  const std::string id = store.keep(kPage, std::move(text), kNow);
  const std::optional<std::string> taken = store.take(kPage, id, kNow);
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->data(), bytes);
}

TEST(AnswerStore, AnAnswerIsForItsOwnViewOnly) {
  AnswerStore store(30s);
  const std::string id = store.keep(kPage, "[1]", kNow);
  // A take by the wrong owner returns nothing and must not remove the entry, as the next line
  // checks.
  EXPECT_EQ(store.take(kOtherView, id, kNow), std::nullopt);
  // The other view's attempt takes nothing away from the page it is for.
  EXPECT_EQ(store.take(kPage, id, kNow), "[1]");
}

TEST(AnswerStore, TwoAnswersOutstandingAtOnceEachUnderItsOwnId) {
  AnswerStore store(30s);
  const std::string first = store.keep(kPage, "[1]", kNow);
  const std::string second = store.keep(kPage, "[2]", kNow);
  EXPECT_NE(first, second);
  EXPECT_EQ(store.take(kPage, second, kNow), "[2]");
  EXPECT_EQ(store.take(kPage, first, kNow), "[1]");
}

// Lifetime is 30 s: "early" kept at kNow ends at kNow + 30 s, and "late" kept at kNow + 10 s ends
// at kNow + 40 s.
TEST(AnswerStore, ForgetsAnswersUnreadAtTheEndOfTheirLifetime) {
  AnswerStore store(30s);
  const std::string early = store.keep(kPage, "[1]", kNow);
  const std::string late = store.keep(kPage, "[2]", kNow + 10s);
  // An answer read as its lifetime ends is no longer given, and is gone.
  EXPECT_EQ(store.take(kPage, early, kNow + 30s), std::nullopt);
  EXPECT_EQ(store.size(), 1u);
  // At +39 s "late" is 29 s old and stays; at +40 s it reaches its lifetime and forget_expired
  // removes it.
  store.forget_expired(kNow + 39s);
  EXPECT_EQ(store.size(), 1u);
  store.forget_expired(kNow + 40s);
  EXPECT_EQ(store.size(), 0u);
  // The time passed here is within "late"'s lifetime, yet it is gone: removal by forget_expired is
  // final whatever time later calls pass.
  EXPECT_EQ(store.take(kPage, late, kNow + 20s), std::nullopt);
}

TEST(AnswerStore, ForgetsTheAnswersOfAPageThatWentAndEveryAnswerAtOnce) {
  AnswerStore store(30s);
  const std::string mine = store.keep(kPage, "[1]", kNow);
  const std::string other = store.keep(kOtherView, "[2]", kNow);
  // forget_owner drops only kPage's entries; the other view's entry stays until clear removes
  // everything.
  store.forget_owner(kPage);
  EXPECT_EQ(store.take(kPage, mine, kNow), std::nullopt);
  EXPECT_EQ(store.size(), 1u);
  store.keep(kPage, "[3]", kNow);
  store.clear();
  EXPECT_EQ(store.size(), 0u);
  EXPECT_EQ(store.take(kOtherView, other, kNow), std::nullopt);
}

TEST(AnswerStore, AnswersKeptFromSeveralThreadsAtOnceAreEachHeldUnderTheirOwnId) {
  AnswerStore store(30s);
  constexpr int kThreads = 4, kEach = 200;
  std::vector<std::vector<std::string>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // Four threads keep 200 answers each at the same time; each text encodes its thread and
      // index, e.g. thread 2, i = 5 gives "405", so a lost or swapped entry fails the take below.
      for (int i = 0; i < kEach; ++i) ids[t].push_back(store.keep(kPage, std::to_string(t * kEach + i), kNow));
    });
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kEach; ++i) EXPECT_EQ(store.take(kPage, ids[t][i], kNow), std::to_string(t * kEach + i));
}

TEST(AnswerIdOfPath, NamesOnlyTheAnswerPathWithAWellFormedId) {
  const std::string id = "0123456789abcdef0123456789abcdef";
  EXPECT_EQ(answer_id_of_path("/answer/" + id), id);
  // Each path breaks one rule: empty, 31 or 33 digits, trailing slash, uppercase hex, a non-hex
  // digit, a doubled slash, a different or differently cased prefix, no leading slash, another
  // directory, and a percent escape, which is not decoded.
  const std::string paths[] = {"/answer/",
                               "/answer/" + id.substr(1),
                               "/answer/" + id + "0",
                               "/answer/" + id + "/",
                               "/answer/0123456789ABCDEF0123456789abcdef",
                               "/answer/0123456789abcdef0123456789abcdeg",
                               "/answer//" + id.substr(1),
                               "/answers/" + id,
                               "/Answer/" + id,
                               "answer/" + id,
                               "/assets/" + id,
                               "/answer/%30123456789abcdef0123456789abcde"};
  for (const std::string& path : paths)
    EXPECT_EQ(answer_id_of_path(path), std::nullopt) << path;
}

// A request for a held answer through the page's scheme, from the page itself unless said otherwise.
struct RouteCase {
  // Describes the case in the failure trace.
  const char* what;
  AnswerStore::Owner view;
  // Whether the requesting view is showing the application's own page.
  bool shows_own_page;
  // nullopt means the request carries no Origin header.
  std::optional<std::string_view> origin;
  // Expected status: 200 served, 403 refused, 404 nothing held for this view.
  int status;
};

TEST(ServeAnswerRequest, HandsTheAnswerToTheApplicationsOwnPageOnlyAndOnce) {
  const RouteCase cases[] = {
      {"the page, no Origin header (a same-origin read)", kPage, true, std::nullopt, 200},
      {"the page naming its own origin", kPage, true, "ferrolanth://localhost", 200},
      {"a sandboxed frame's opaque origin", kPage, true, "null", 403},
      {"the media listener's origin", kPage, true, "http://127.0.0.1:40123", 403},
      {"another site", kPage, true, "https://example.org", 403},
      {"an origin that only begins as the page's", kPage, true, "ferrolanth://localhost.example", 403},
      {"the view showing another page", kPage, false, std::nullopt, 403},
      {"another web view", kOtherView, true, std::nullopt, 404},
  };
  for (const RouteCase& c : cases) {
    SCOPED_TRACE(c.what);
    AnswerStore store(30s);
    const std::string id = store.keep(kPage, R"({"a":1})", kNow);
    // The request fields in order are the view, whether it shows its own page, the Origin header
    // and the id.
    const AnswerResponse refused_or_served = serve_answer_request(
        store, {c.view, c.shows_own_page, c.origin, id}, "ferrolanth://localhost", kNow);
    EXPECT_EQ(refused_or_served.status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(refused_or_served.body, R"({"a":1})");
      // Read twice: the second read gets nothing.
      EXPECT_EQ(serve_answer_request(store, {kPage, true, std::nullopt, id}, "ferrolanth://localhost", kNow).status,
                404);
    } else {
      // A refused request must not leak the answer in its body, and must not consume it either, as
      // the page's read that follows shows.
      EXPECT_NE(refused_or_served.body, R"({"a":1})");
      // A refused request leaves the answer to the page it is for.
      const AnswerResponse served =
          serve_answer_request(store, {kPage, true, std::nullopt, id}, "ferrolanth://localhost", kNow);
      EXPECT_EQ(served.status, 200);
      EXPECT_EQ(served.body, R"({"a":1})");
    }
  }
}

TEST(ServeAnswerRequest, AnIdNotHeldOrNoLongerHeldIsNotFound) {
  AnswerStore store(30s);
  const std::string id = store.keep(kPage, "[]", kNow);
  // Read at kNow + 30 s the answer has reached its 30 s lifetime, and gets the same 404 as an id
  // never kept.
  EXPECT_EQ(serve_answer_request(store, {kPage, true, std::nullopt, id}, "ferrolanth://localhost", kNow + 30s).status,
            404);
  EXPECT_EQ(serve_answer_request(store, {kPage, true, std::nullopt, "0123456789abcdef0123456789abcdef"},
                                 "ferrolanth://localhost", kNow)
                .status,
            404);
}

TEST(IsHeldValue, OnlyLargeUtf8ValuesOfTheProgramsWriterAreHeld) {
  // The threshold is inclusive: a value of exactly kHeldAnswerMinBytes is held and one byte fewer
  // is not.
  const std::string large(kHeldAnswerMinBytes, 'a');
  const std::string just_under(kHeldAnswerMinBytes - 1, 'a');
  EXPECT_TRUE(is_held_value(CommandOutcome(large), ValueCheck::none));
  // Multi-byte UTF-8 characters inside a quoted value do not stop it being held.
  EXPECT_TRUE(is_held_value(CommandOutcome("\"" + large + "\u00e9t\u00e9 \U0001F600\""), ValueCheck::none));
  EXPECT_FALSE(is_held_value(CommandOutcome(just_under), ValueCheck::none));
  // A plugin's value is read and checked on the reply's road, whatever its size.
  EXPECT_FALSE(is_held_value(CommandOutcome(large), ValueCheck::parse));
  // An error outcome is never held, however long its text.
  EXPECT_FALSE(is_held_value(CommandOutcome(std::unexpected(large)), ValueCheck::none));
  // Bytes that are not UTF-8 keep the reply's road and what it does with them.
  for (const char* bad : {"\xe9", "\xed\xa0\x80", "\xc0\xaf", "\xc3"})
    EXPECT_FALSE(is_held_value(CommandOutcome(large + bad), ValueCheck::none)) << bad;
}

TEST(HeldAnswerReply, NamesTheIdUnderFetch) {
  // A held answer's reply names only its id under the "fetch" key.
  EXPECT_EQ(held_answer_reply("0123456789abcdef0123456789abcdef"), R"({"fetch":"0123456789abcdef0123456789abcdef"})");
}

TEST(PushedAnswerReply, NamesTheIdAndThePartsOfALongAnswer) {
  const std::string id = "0123456789abcdef0123456789abcdef";
  EXPECT_EQ(pushed_answer_reply(id), R"({"push":"0123456789abcdef0123456789abcdef"})");
  // A part count of 1 is written the same as no count; only more parts add the "parts" key, as 29
  // does below.
  EXPECT_EQ(pushed_answer_reply(id, 1), pushed_answer_reply(id));
  EXPECT_EQ(pushed_answer_reply(id, 29), R"({"push":"0123456789abcdef0123456789abcdef","parts":29})");
  // The error text unchanged, as the reply's own errors carry it, beside the parts to forget.
  EXPECT_EQ(dropped_parts_reply("coffre verrouillé \"x\"", id),
            R"({"err":"coffre verrouillé \"x\"","drop":"0123456789abcdef0123456789abcdef"})");
  // The "err" value is compared after parsing both replies, so the dropped-parts reply must carry
  // exactly the text reply_json gives the same error.
  EXPECT_EQ(Json::parse(dropped_parts_reply("Invalid column type Text at index: 5, name: rating", id))["err"],
            Json::parse(reply_json(std::unexpected(std::string("Invalid column type Text at index: 5, name: rating"))))["err"]);
}

}  // namespace
}  // namespace ferrolanth
