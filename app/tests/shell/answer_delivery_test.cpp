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

  std::vector<std::string> replies() const {
    std::vector<std::string> out;
    for (const Event& e : events)
      if (e.kind == "reply") out.push_back(e.text);
    return out;
  }
};

class FakeReply final : public CallReply {
 public:
  explicit FakeReply(Page& page) : page_(page) {}
  void send(std::string text) override {
    page_.events.push_back({"reply", "", std::move(text), std::this_thread::get_id()});
  }

 private:
  Page& page_;
};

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
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

Json reply_of(const std::string& text) { return Json::parse(text); }

// A value of the program's JSON writer past the size that leaves the reply's road.
std::string large_array() {
  std::string text = "[";
  while (text.size() < kHeldAnswerMinBytes) text += "\"\xc3\xa9t\xc3\xa9\",";
  text.back() = ']';
  return text;
}

class AnswerDelivery : public ::testing::Test {
 protected:
  Page page;
  FakeExtension extension{page};
  AnswerStore store{30s};
  int view = 0;

  std::unique_ptr<PendingReply> call(bool with_extension, bool with_store = true) {
    AnswerHold hold{with_store ? &store : nullptr, &view, with_extension ? &extension : nullptr};
    return std::make_unique<PendingReply>(std::make_unique<FakeReply>(page), hold);
  }
};

TEST_F(AnswerDelivery, SmallValuesAndErrorsGoInTheReply) {
  struct Case {
    CommandOutcome outcome;
    ValueCheck check;
    std::string reply;
  };
  const Case cases[] = {
      {std::string(R"({"a":1})"), ValueCheck::none, R"({"ok":{"a":1}})"},
      {std::string(), ValueCheck::none, R"({"ok":null})"},
      {std::unexpected(std::string("coffre verrouillé")), ValueCheck::none, R"({"err":"coffre verrouillé"})"},
      {std::string("not json"), ValueCheck::parse, R"({"err":"the command answered a value that is not JSON"})"},
  };
  for (const Case& c : cases) {
    page.events.clear();
    call(/*with_extension=*/true)->answer(c.outcome, c.check);
    ASSERT_EQ(page.events.size(), 1u);
    EXPECT_EQ(page.events[0].kind, "reply");
    EXPECT_EQ(page.events[0].text, c.reply);
  }
}

TEST_F(AnswerDelivery, AnswersOnceAndACallDroppedUnansweredGetsAnError) {
  {
    auto pending = call(true);
    pending->answer(std::string("1"), ValueCheck::none);
    pending->answer(std::string("2"), ValueCheck::none);
  }
  call(true).reset();
  EXPECT_EQ(page.replies(),
            (std::vector<std::string>{R"({"ok":1})", R"({"err":"the call ended without an answer"})"}));
}

TEST_F(AnswerDelivery, ALargeValueGoesBesideTheReplyInAsciiWhenThePageHasTheExtension) {
  const std::string value = large_array();
  call(true)->answer(value, ValueCheck::none);
  ASSERT_EQ(page.events.size(), 2u);
  EXPECT_EQ(page.events[0].kind, "handed");
  EXPECT_EQ(page.events[0].text.find('\xc3'), std::string::npos);
  EXPECT_EQ(Json::parse(page.events[0].text), Json::parse(value));
  EXPECT_EQ(reply_of(page.events[1].text), (Json{{"push", page.events[0].id}}));
  EXPECT_EQ(store.size(), 0u);
}

TEST_F(AnswerDelivery, ALargeValueIsHeldForThePageWithoutTheExtensionAndGoesInTheReplyWithoutAStore) {
  const std::string value = large_array();
  call(/*with_extension=*/false)->answer(value, ValueCheck::none);
  ASSERT_EQ(page.events.size(), 1u);
  const Json reply = reply_of(page.events[0].text);
  ASSERT_TRUE(reply.contains("fetch"));
  EXPECT_EQ(Json::parse(*store.take(&view, reply["fetch"].get<std::string>(), AnswerStore::Clock::now())),
            Json::parse(value));

  page.events.clear();
  call(false, /*with_store=*/false)->answer(value, ValueCheck::none);
  ASSERT_EQ(page.events.size(), 1u);
  EXPECT_EQ(reply_of(page.events[0].text), (Json{{"ok", Json::parse(value)}}));
}

TEST_F(AnswerDelivery, PartsSentFromTheCommandsThreadReachThePageOnTheMainThreadBeforeTheReply) {
  auto pending = call(true);
  AnswerParts parts = pending->answer_parts();
  ASSERT_TRUE(parts);
  auto reply = std::make_shared<ThreadBound<PendingReply>>(std::move(pending), post_to_main_loop);
  std::thread command([&parts, reply] {
    parts(R"(["a","b"])");
    parts(R"(["\u00e9"])");
    reply->finish([](PendingReply& p) { p.answer(std::string(R"(["c"])"), ValueCheck::none); });
  });
  command.join();
  ASSERT_TRUE(run_main_loop_until([&] { return !page.replies().empty(); }));
  ASSERT_EQ(page.events.size(), 4u);
  const std::string id = page.events[0].id;
  EXPECT_EQ(page.events[0].text, R"(["a","b"])");
  EXPECT_EQ(page.events[1].text, R"(["\u00e9"])");
  EXPECT_EQ(page.events[2].text, R"(["c"])");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(page.events[i].id, id);
  EXPECT_EQ(reply_of(page.events[3].text), (Json{{"push", id}, {"parts", 3}}));
  for (const Page::Event& e : page.events) EXPECT_EQ(e.thread, std::this_thread::get_id());
}

TEST_F(AnswerDelivery, AnErrorAfterPartsDropsThemAndAnAnswerWithoutPartsTakesTheUsualRoad) {
  {
    auto pending = call(true);
    AnswerParts parts = pending->answer_parts();
    parts("[1]");
    ASSERT_TRUE(run_main_loop_until([&] { return page.events.size() == 1; }));
    pending->answer(std::unexpected(std::string("coffre verrouillé")), ValueCheck::none);
  }
  ASSERT_EQ(page.events.size(), 2u);
  EXPECT_EQ(reply_of(page.events[1].text), (Json{{"err", "coffre verrouillé"}, {"drop", page.events[0].id}}));

  page.events.clear();
  auto pending = call(true);
  (void)pending->answer_parts();
  pending->answer(std::string("[1]"), ValueCheck::none);
  EXPECT_EQ(page.replies(), std::vector<std::string>{R"({"ok":[1]})"});
}

TEST_F(AnswerDelivery, APageWithoutTheExtensionGetsNoParts) { EXPECT_FALSE(call(false)->answer_parts()); }

}  // namespace
}  // namespace ferrolanth
