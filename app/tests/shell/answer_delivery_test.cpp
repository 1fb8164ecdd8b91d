// The roads of a call's answer, with the page's reply and its extension faked: what the reply says,
// what goes beside it and in which order, and on which thread.
#include "shell/answer_delivery.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/thread_bound.hpp"
#include "lib/json_array_writer.hpp"
#include "shell/answer_parts.hpp"
#include "shell/main_loop.hpp"

namespace ferrolanth {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// What reached the page: reply texts and the values handed beside them, in order, with the thread
// each came on.
struct Page {
  struct Event {
    std::string kind;  // "reply" or "handed"
    std::string id;    // of a handed value
    std::string text;  // the reply, or the handed file's text ("" for an unreadable answer)
    std::thread::id thread;
  };
  std::vector<Event> events;

  // The reply texts in the order they arrived, without handed values.
  std::vector<std::string> replies() const {
    std::vector<std::string> out;
    for (const Event& e : events)
      if (e.kind == "reply") out.push_back(e.text);
    return out;
  }
};

// Records each reply sent, with the thread it was sent on.
class FakeReply final : public CallReply {
 public:
  explicit FakeReply(Page& page) : page_(page) {}
  void send(std::string text) override {
    page_.events.push_back({"reply", "", std::move(text), std::this_thread::get_id()});
  }

 private:
  Page& page_;
};

// Reads by offset with pread, 64 KiB at a time, until end of file or a read error. The
// descriptor's own position is left unchanged.
std::string file_text(const UniqueFd& file) {
  std::string text;
  char buffer[65536];
  for (off_t at = 0;;) {
    const ssize_t n = pread(file.get(), buffer, sizeof buffer, at);
    if (n <= 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
}

class FakeExtension final : public AnswerPusher {
 public:
  explicit FakeExtension(Page& page) : page_(page) {}
  void hand_over(const std::string& id, UniqueFd file) override {
    // An invalid descriptor is recorded with empty text.
    page_.events.push_back({"handed", id, file.valid() ? file_text(file) : "", std::this_thread::get_id()});
  }

 private:
  Page& page_;
};

// Runs the default main context, as the GTK thread's loop does, until `done` holds (30 s at most).
template <class Condition>
bool run_main_loop_until(Condition done) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Runs one pass of the default context without blocking, then sleeps 1 ms. It returns false if
    // the deadline passes first.
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

Json reply_of(const std::string& text) { return Json::parse(text); }

// A value of the program's JSON writer past the size that leaves the reply's road.
std::string large_array() {
  // Appends the item until the text reaches kPartedAnswerMinBytes, then turns the trailing comma
  // into the closing bracket, so the array is at least that large.
  std::string text = "[";
  while (text.size() < kPartedAnswerMinBytes) text += "\"\xc3\xa9t\xc3\xa9\",";
  text.back() = ']';
  return text;
}

class AnswerDelivery : public ::testing::Test {
 protected:
  Page page;
  FakeExtension extension{page};

  std::unique_ptr<PendingReply> call(bool with_extension) {
    // A null pusher stands for a page without the extension.
    return std::make_unique<PendingReply>(std::make_unique<FakeReply>(page), with_extension ? &extension : nullptr);
  }
};

TEST_F(AnswerDelivery, SmallValuesAndErrorsGoInTheReply) {
  struct Case {
    CommandOutcome outcome;
    ValueCheck check;
    std::string reply;
  };
  const Case cases[] = {
      {std::string(R"({"a":1})"), ValueCheck::None, R"({"ok":{"a":1}})"},
      {std::string(), ValueCheck::None, R"({"ok":null})"},
      {std::unexpected(std::string("coffre verrouillé")), ValueCheck::None, R"({"err":"coffre verrouillé"})"},
      {std::string("not json"), ValueCheck::Parse, R"({"err":"the command answered a value that is not JSON"})"},
  };
  // Every small outcome gives exactly one reply event, whether or not the extension is present.
  for (const bool with_extension : {true, false}) {
    for (const Case& c : cases) {
      page.events.clear();
      call(with_extension)->answer(c.outcome, c.check);
      ASSERT_EQ(page.events.size(), 1u);
      EXPECT_EQ(page.events[0].kind, "reply");
      EXPECT_EQ(page.events[0].text, c.reply);
    }
  }
}

// The second answer is ignored, and a PendingReply destroyed unanswered sends an error reply.
TEST_F(AnswerDelivery, AnswersOnceAndACallDroppedUnansweredGetsAnError) {
  {
    auto pending = call(true);
    pending->answer(std::string("1"), ValueCheck::None);
    pending->answer(std::string("2"), ValueCheck::None);
  }
  call(true).reset();
  EXPECT_EQ(page.replies(),
            (std::vector<std::string>{R"({"ok":1})", R"({"err":"the call ended without an answer"})"}));
}

TEST_F(AnswerDelivery, ALargeValueGoesBesideTheReplyInAsciiWhenThePageHasTheExtensionElseInTheReply) {
  const std::string value = large_array();
  call(true)->answer(value, ValueCheck::None);
  ASSERT_EQ(page.events.size(), 2u);
  EXPECT_EQ(page.events[0].kind, "handed");
  // The handed text has none of the value's non-ASCII bytes, yet it parses to the same JSON. The
  // reply then names the handed id under "push".
  EXPECT_EQ(page.events[0].text.find('\xc3'), std::string::npos);
  EXPECT_EQ(Json::parse(page.events[0].text), Json::parse(value));
  EXPECT_EQ(reply_of(page.events[1].text), (Json{{"push", page.events[0].id}}));

  page.events.clear();
  call(false)->answer(value, ValueCheck::None);
  ASSERT_EQ(page.events.size(), 1u);
  EXPECT_EQ(reply_of(page.events[0].text), (Json{{"ok", Json::parse(value)}}));
}

TEST_F(AnswerDelivery, PartsSentFromTheCommandsThreadReachThePageOnTheMainThreadBeforeTheReply) {
  auto pending = call(true);
  ArrayFlush flush = pending->answer_flush();
  ASSERT_TRUE(flush);
  // With its quotes, each item is two bytes over half of kAnswerPartBytes, so two items fill a
  // part. Five items plus the short one make three handed pieces.
  const std::string item = "\"" + std::string(kAnswerPartBytes / 2, 'x') + "\"";
  // ThreadBound posts the finishing lambda to the main loop, so the parts and the answer written
  // on the command thread reach the page on this thread.
  auto reply = std::make_shared<ThreadBound<PendingReply>>(std::move(pending), post_to_main_loop);
  std::thread command([&flush, &item, reply] {
    JsonArrayWriter writer(&flush);
    for (int i = 0; i < 5; ++i) writer.item([&](std::string& out) { out += item; });
    writer.item([](std::string& out) { out += "\"\\u00e9\""; });
    reply->finish([answer = std::move(writer).finish()](PendingReply& p) mutable {
      p.answer(std::move(answer), ValueCheck::None);
    });
  });
  command.join();
  // Nothing reaches the page until the main loop runs the posted work.
  ASSERT_TRUE(run_main_loop_until([&] { return !page.replies().empty(); }));
  // Two parts of two items each (the first pair holds a part's bytes), then the answer's own array.
  ASSERT_EQ(page.events.size(), 4u);
  const std::string id = page.events[0].id;
  EXPECT_EQ(page.events[0].text, "[" + item + "," + item + "]");
  EXPECT_EQ(page.events[1].text, "[" + item + "," + item + "]");
  EXPECT_EQ(page.events[2].text, "[" + item + ",\"\\u00e9\"]");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(page.events[i].id, id);
  EXPECT_EQ(reply_of(page.events[3].text), (Json{{"push", id}, {"parts", 3}}));
  for (const Page::Event& e : page.events) EXPECT_EQ(e.thread, std::this_thread::get_id());
}

TEST_F(AnswerDelivery, AnErrorAfterPartsDropsThemAndAnAnswerWithoutPartsTakesTheUsualRoad) {
  const std::string part(kAnswerPartBytes, '1');
  {
    auto pending = call(true);
    ArrayFlush flush = pending->answer_flush();
    // A whole part is accepted, and it is handed once the main loop runs, before any answer.
    ASSERT_TRUE(flush(part));
    ASSERT_TRUE(run_main_loop_until([&] { return page.events.size() == 1; }));
    EXPECT_EQ(page.events[0].text, "[" + part + "]");
    pending->answer(std::unexpected(std::string("coffre verrouillé")), ValueCheck::None);
  }
  ASSERT_EQ(page.events.size(), 2u);
  // The error reply carries "drop" with the parts' id, telling the page to discard what was
  // handed.
  EXPECT_EQ(reply_of(page.events[1].text), (Json{{"err", "coffre verrouillé"}, {"drop", page.events[0].id}}));

  page.events.clear();
  auto pending = call(true);
  ArrayFlush flush = pending->answer_flush();
  // A flush of fewer bytes than a part returns false and hands nothing, so the later answer goes
  // inline under "ok".
  EXPECT_FALSE(flush(std::string_view(part).substr(1))) << "fewer bytes than a part are left to the writer";
  pending->answer(std::string("[1]"), ValueCheck::None);
  EXPECT_EQ(page.replies(), std::vector<std::string>{R"({"ok":[1]})"});
}

// Without the extension answer_flush gives an empty flush, so writers keep the whole array.
TEST_F(AnswerDelivery, APageWithoutTheExtensionGetsNoFlush) { EXPECT_FALSE(call(false)->answer_flush()); }

}  // namespace
}  // namespace ferrolanth
