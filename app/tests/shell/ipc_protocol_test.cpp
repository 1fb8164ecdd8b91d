/*
 * Checks how command results and events reach the page. reply_json wraps a CommandOutcome as
 * {"ok":value} or {"err":text}, and by default checks that the value is JSON. json::ascii_text
 * escapes every character past ASCII while parsing to the same values. reply_value gives that text
 * to a JavaScriptCore context. event_script builds the delivery call, and EventListeners keeps
 * listener ids per event name.
 */
#include "shell/ipc_protocol.hpp"

#include <gtest/gtest.h>

#include "json/writer.hpp"

namespace ferrolanth {
namespace {

TEST(NotFoundText, NamesTheCommand) {
  EXPECT_EQ(not_found_text("vault_Lock"), "Command vault_Lock not found");
  EXPECT_EQ(not_found_text("plugin:dialog|nothing"), "Command plugin:dialog|nothing not found");
}

TEST(ReplyJson, WrapsValuesAndErrorTexts) {
  struct Case {
    CommandOutcome outcome;
    const char* json;
  };
  // An empty value stands for null. Error texts become JSON strings with quotes and newlines
  // escaped, and a value that does not parse is replaced by a fixed error text.
  const Case cases[] = {
      {CommandOutcome("null"), R"({"ok":null})"},
      {CommandOutcome("true"), R"({"ok":true})"},
      {CommandOutcome(R"([{"id":"a"}])"), R"({"ok":[{"id":"a"}]})"},
      {CommandOutcome(""), R"({"ok":null})"},
      {CommandOutcome(std::unexpected(std::string("coffre verrouillé"))), R"({"err":"coffre verrouillé"})"},
      {CommandOutcome(std::unexpected(std::string("say \"no\"\n"))), R"({"err":"say \"no\"\n"})"},
      {CommandOutcome("{not json"), R"({"err":"the command answered a value that is not JSON"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(reply_json(c.outcome), c.json);
}

TEST(ReplyJson, AValueOfTheProgramGoesAsItIsWithoutBeingRead) {
  for (const char* value : {"null", "[]", R"([{"id":"a","name":"\u00e9t\u00e9 \"x\""}])", "\"caf\u00e9\""}) {
    // With ValueCheck::None a valid value gives the same reply as with the default check.
    EXPECT_EQ(reply_json(CommandOutcome(value), ValueCheck::None), reply_json(CommandOutcome(value))) << value;
  }
  // Empty still maps to null and errors are still quoted under ValueCheck::None; only the parsing
  // of the value is skipped.
  EXPECT_EQ(reply_json(CommandOutcome(""), ValueCheck::None), R"({"ok":null})");
  EXPECT_EQ(reply_json(CommandOutcome(std::unexpected(std::string("filtre inconnu"))), ValueCheck::None),
            R"({"err":"filtre inconnu"})");
  // Not read: what the writer gives is what the bridge parses.
  EXPECT_EQ(reply_json(CommandOutcome("{not json"), ValueCheck::None), R"({"ok":{not json})");
}

// The reply reaches the page in ASCII, and parses there to the values of the UTF-8 text.
struct AsciiCase {
  // text is UTF-8 JSON; ascii is the form expected after escaping.
  const char* text;
  const char* ascii;
};

// The cases cover characters in the BMP (é, €), one past it (becoming a surrogate pair), U+2028,
// and backslash and quote escapes left alone next to escaped characters.
const AsciiCase kAsciiCases[] = {
    {R"({"ok":[{"name":"plain \"x\"\n"}]})", R"({"ok":[{"name":"plain \"x\"\n"}]})"},
    {"{\"err\":\"coffre verrouill\u00e9\"}", R"({"err":"coffre verrouill\u00e9"})"},
    {"{\"ok\":\"\u00e9t\u00e9 \u20ac \U0001F600 \u2028\"}", R"({"ok":"\u00e9t\u00e9 \u20ac \ud83d\ude00 \u2028"})"},
    {"{\"ok\":[\"\u00e9\\\\\",\"\\\"\u00ff\"]}", R"({"ok":["\u00e9\\","\"\u00ff"]})"},
};

TEST(AsciiText, EscapesEveryCharacterPastAsciiAndLeavesTheRest) {
  for (const AsciiCase& c : kAsciiCases) EXPECT_EQ(json::ascii_text(c.text), c.ascii) << c.text;
  // Bytes that are not UTF-8 go as they are.
  for (const std::string& text : {std::string("\"caf\xe9\""), std::string("\"\xc3\""), std::string("\"\xed\xa0\x80\""),
                                  std::string("\"\xc0\xaf\"")})
    EXPECT_EQ(json::ascii_text(text), text);
}

TEST(ReplyValue, IsTheAsciiTextThatParsesToTheSameValues) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // JavaScriptCore keeps blocks that LeakSanitizer cannot see referred to, and its VM's teardown
  // trips UBSan's vptr check in the libstdc++ code that this program instantiates.
  GTEST_SKIP() << "JavaScriptCore under the sanitizers";
#endif
  // adopt takes ownership of the new context; the raw pointer is only borrowed for the calls
  // below.
  const GPtr<JSCContext> owned_context = adopt(jsc_context_new());
  JSCContext* context = owned_context.get();
  for (const AsciiCase& c : kAsciiCases) {
    SCOPED_TRACE(c.text);
    GPtr<JSCValue> reply = reply_value(context, c.text);
    g_autofree char* received = jsc_value_to_string(reply.get());
    // The page receives the ASCII form, not the UTF-8 text it came from.
    EXPECT_STREQ(received, c.ascii);
    jsc_context_set_value(context, "reply", reply.get());
    GPtr<JSCValue> original = adopt(jsc_value_new_string(context, c.text));
    jsc_context_set_value(context, "original", original.get());
    // Both strings go through JSON.parse and JSON.stringify, so an escape and the character it
    // stands for compare equal.
    GPtr<JSCValue> same =
        adopt(jsc_context_evaluate(context, "JSON.stringify(JSON.parse(reply)) === JSON.stringify(JSON.parse(original))", -1));
    EXPECT_TRUE(jsc_value_to_boolean(same.get()));
  }
}

TEST(EventScript, QuotesNameAndPayloadAsStrings) {
  // An empty payload becomes "null". The payload travels as a JSON string, so "</script>" gets
  // only its quotes escaped. A payload that is not JSON yields no script.
  EXPECT_EQ(event_script("vault-locked", "", {3, 7}),
            R"(window.__FERROLANTH_IPC__.deliver("vault-locked","null",[3,7]);)");
  EXPECT_EQ(event_script("x", R"({"a":"</script>"})", {1}),
            R"(window.__FERROLANTH_IPC__.deliver("x","{\"a\":\"</script>\"}",[1]);)");
  EXPECT_FALSE(event_script("x", "{", {1}).has_value());
}

TEST(EventListeners, TracksIdsPerEvent) {
  EventListeners listeners;
  listeners.add("vault-locked", 2);
  listeners.add("vault-locked", 1);
  listeners.add("other", 5);
  // Ids come back in ascending order, whatever the order they were added in.
  EXPECT_EQ(listeners.ids_for("vault-locked"), (std::vector<std::uint64_t>{1, 2}));
  listeners.remove("vault-locked", 1);
  // Removing an id that was never added changes nothing.
  listeners.remove("vault-locked", 9);
  EXPECT_EQ(listeners.ids_for("vault-locked"), (std::vector<std::uint64_t>{2}));
  // clear empties the lists of every event, not just one.
  listeners.clear();
  EXPECT_TRUE(listeners.ids_for("other").empty());
}

}  // namespace
}  // namespace ferrolanth
