/*
 * Tests the JSON value layer. parse_value turns text into an nlohmann::json or an error with a
 * message. describe words a value the way refusal messages name it, and the as_* converters return
 * either the value or such a refusal. read_members reads an object member by member, keeping the
 * values it can read and listing the refused ones by key and place. member_refusal then rebuilds,
 * from the text and one refused member, the error that parsing the whole text would give.
 */
#include "json/value.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace ferrolanth::json {
namespace {

// Fails the current test and prints the parser's message when the text is refused, then returns
// null so the caller's comparison fails instead of dereferencing an error.
nlohmann::json parsed(std::string_view text) {
  auto v = parse_value(text);
  EXPECT_TRUE(v) << v.error().message;
  return v ? *v : nlohmann::json();
}

TEST(JsonValue, DescribesValuesAsTheRefusalsNameThem) {
  EXPECT_EQ(describe(parsed(R"("a\"b")")), "string \"a\\\"b\"");
  EXPECT_EQ(describe(parsed(R"("\t\u0000\u001b\u0085\u00e9")")), "string \"\\t\\0\\u{1b}\\u{85}\xc3\xa9\"");
  EXPECT_EQ(describe(parsed("5")), "integer `5`");
  EXPECT_EQ(describe(parsed("-5")), "integer `-5`");
  EXPECT_EQ(describe(parsed("10.5")), "floating point `10.5`");
  // The wording comes from the value, not the input spelling: 1e20 has more than 16 integer
  // digits, so it stays scientific.
  EXPECT_EQ(describe(parsed("1e20")), "floating point `1e20`");
  EXPECT_EQ(describe(parsed("0.0001")), "floating point `0.0001`");
  EXPECT_EQ(describe(parsed("true")), "boolean `true`");
  EXPECT_EQ(describe(parsed("null")), "null");
  EXPECT_EQ(describe(parsed("[]")), "sequence");
  EXPECT_EQ(describe(parsed("{}")), "map");
}

// The shortest digits, plain up to 16 digits before the point and 4 zeros after it, else scientific.
TEST(JsonValue, WordsFloatingPointNumbersInTheirShortestForm) {
  // Each pair is the input and the digits expected between the backquotes. 1e15 has 16 integer
  // digits and stays plain, while 1e16 has 17 and turns scientific. 1e-5 has four zeros after the
  // point and stays plain, while 1e-6 has five.
  const std::pair<const char*, const char*> cases[] = {
      {"1.0", "1.0"},           {"1e3", "1000.0"},        {"1.5", "1.5"},
      {"123.456", "123.456"},   {"-2.5", "-2.5"},         {"0.0", "0.0"},
      {"0.001", "0.001"},       {"1e-5", "0.00001"},      {"1e-6", "1e-6"},
      {"1.5e-7", "1.5e-7"},     {"1e15", "1000000000000000.0"}, {"1e16", "1e16"},
      {"1234567890123456.5", "1234567890123456.5"},       {"12345678901234567.5", "1.2345678901234568e16"},
      {"0.1", "0.1"},           {"1e20", "1e20"},
  };
  for (const auto& [text, words] : cases) {
    EXPECT_EQ(describe(parsed(text)), std::string("floating point `") + words + "`") << text;
  }
}

TEST(JsonValue, ConvertsNothing) {
  // Both ends of the signed 64-bit range convert. One past INT64_MAX is an invalid value, while a
  // float, even a whole one, or a string of digits is an invalid type.
  EXPECT_EQ(as_i64(parsed("9223372036854775807")).value(), INT64_MAX);
  EXPECT_EQ(as_i64(parsed("-9223372036854775808")).value(), INT64_MIN);
  EXPECT_EQ(as_i64(parsed("9223372036854775808")).error(),
            "invalid value: integer `9223372036854775808`, expected i64");
  EXPECT_EQ(as_i64(parsed("3.0")).error(), "invalid type: floating point `3.0`, expected i64");
  EXPECT_EQ(as_i64(parsed("\"3\"")).error(), "invalid type: string \"3\", expected i64");
  // A boolean is never taken from a number: 1 is refused by type.
  EXPECT_EQ(as_bool(parsed("1")).error(), "invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(as_text(parsed("5")).error(), "invalid type: integer `5`, expected a string");
  // Spaces around a string are kept, not trimmed.
  EXPECT_EQ(as_text(parsed("\" x \"")).value(), " x ");
  // Null maps to an empty optional, but any other non-string is refused with the same words as
  // as_text.
  EXPECT_EQ(as_optional_text(parsed("null")).value(), std::nullopt);
  EXPECT_EQ(as_optional_text(parsed("5")).error(), "invalid type: integer `5`, expected a string");
}

TEST(JsonValue, ParsesStrictlyAndKeepsTheLastOfRepeatedKeys) {
  // Column 9 is the x after the closing brace and one space.
  EXPECT_EQ(parse_value("{\"a\":1} x").error().message, "trailing characters at line 1 column 9");
  // A repeated key is not an error: the later value, 2, wins.
  EXPECT_EQ(parsed(R"({"a":1,"a":2})")["a"], 2);
}

// The value is built from the reader's own parser: on every text it accepts, it is the value that
// nlohmann's parser gives.
TEST(JsonValue, ParsesEveryTextAsNlohmannDoes) {
  // The seeds hold escapes, a surrogate pair, negative zero, integers at and past the 64-bit
  // limits, an out-of-range exponent, a repeated key and whitespace around every token.
  const std::string seeds[] = {
      R"({"vaultDir":"/v","usbDir":"/k","password":"p\u00e9\"\\\ud83d\udcf7 é","rating":-0,"n":[0,-1,18446744073709551615,)"
      R"(-9223372036854775808,9223372036854775808,1.5,-2e3,1e400,true,false,null],"o":{"a":{},"b":[]},"o":{"c":1}})",
      " [ \"x\" , { \"k\" : [ ] } , -0 ] ",
  };
  const char substitutes[] = {'"', '\\', '{', '}', '[', ']', ',', ':', '0', '1', '-', '.', 'e', ' ', '\x80', '\xc3'};
  std::size_t accepted = 0;
  for (const std::string& seed : seeds) {
    // i runs one past the last index, so the whole seed is also tried as its own prefix; at that
    // index, changed equals the seed.
    for (std::size_t i = 0; i <= seed.size(); ++i) {
      for (char c : substitutes) {
        std::string changed = seed;
        if (i < seed.size()) changed[i] = c;
        // Each position gives three texts: the seed, the seed with one byte replaced, and the seed
        // cut before that byte. Only texts our parser accepts are compared.
        for (const std::string& text : {seed, changed, seed.substr(0, i)}) {
          auto ours = parse_value(text);
          if (!ours) continue;
          ++accepted;
          // With exceptions off, nlohmann returns a discarded value instead of throwing, so a text
          // we accept but it refuses fails on the next line.
          const nlohmann::json theirs = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
          ASSERT_FALSE(theirs.is_discarded()) << text;
          ASSERT_EQ(*ours, theirs) << text;
          // Dumps are compared as well, because equality treats an integer and a float of the same
          // value as equal while their dumps differ.
          ASSERT_EQ(ours->dump(), theirs.dump()) << text;
        }
      }
    }
  }
  // Guards against the loop passing while comparing almost nothing.
  EXPECT_GT(accepted, 100u);
}

// Gives depth opening brackets, the inner text, then depth closing ones: nested(2, "1") is [[1]].
std::string nested(std::size_t depth, std::string_view inner = "") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

std::vector<std::string> refused_keys(const Members& members) {
  std::vector<std::string> keys;
  for (const MemberSpan& m : members.refused) keys.push_back(m.key);
  return keys;
}

TEST(JsonMembers, RefusesEachValueOnItsOwnAndReadsTheOthers) {
  // Each case is an object text, the members expected to be read, and the keys expected to be
  // refused, in text order.
  const struct {
    std::string text;
    nlohmann::json values;
    std::vector<std::string> refused;
  } cases[] = {
      {R"({"a":1,"b":"\ud800"})", {{"a", 1}}, {"b"}},
      {R"({"b":"\ud800","a":1})", {{"a", 1}}, {"b"}},
      {R"({"b":"\udc00x","a":"\ud800","c":null})", {{"c", nullptr}}, {"b", "a"}},
      {"{\n  \"a\": [1, 2],\n  \"b\": \"\\ud800\"\n}", {{"a", {1, 2}}}, {"b"}},
      {R"({"a":"\ud800","a":2})", {{"a", 2}}, {}},
      {R"({"a":2,"a":"\ud800"})", nlohmann::json::object(), {"a"}},
      {R"({"\ud800":1,"a":"x"})", {{"a", "x"}}, {}},
      {R"({"a":tru,"b":1e400,"c":"\"]}"})", {{"c", "\"]}"}}, {"a", "b"}},
      // Nesting counts from the object: 127 open arrays inside it are the 128th container.
      {"{\"a\":" + nested(126) + ",\"b\":" + nested(127) + "}", {{"a", nlohmann::json::parse(nested(126))}}, {"b"}},
      {"{\"a\":" + nested(1000, "\"]\"") + ",\"b\":{}}", {{"b", nlohmann::json::object()}}, {"a"}},
      // Another kind of value has no members, however deep.
      {nested(1000), nlohmann::json::object(), {}},
      {R"("\ud800")", nlohmann::json::object(), {}},
  };
  // Repeated keys follow the last occurrence. A refused a followed by a readable a leaves a read
  // with no refusal, while a readable a followed by a refused one leaves no value and one refusal.
  // A member whose key cannot be read is dropped without being listed, and reading resumes after a
  // refused value even past brackets inside a later string.
  for (const auto& c : cases) {
    // Only the first 60 characters are traced, since some cases run to a thousand brackets.
    SCOPED_TRACE(c.text.substr(0, 60));
    const auto members = read_members(c.text);
    ASSERT_TRUE(members.has_value());
    EXPECT_EQ(members->values, c.values);
    EXPECT_EQ(refused_keys(*members), c.refused);
  }
}

TEST(JsonMembers, PlacesARefusalWhereTheWholeTextIsRefused) {
  // The first refused member in the text is where reading the whole text stops: the same words.
  for (const std::string text : {std::string(R"({"mediaId":"x","name":"\ud800"})"),
                                 std::string("{\n\"a\": 1,\n  \"b\": [\"\\udc00\"]}"),
                                 "{\"a\":\"x\",\"b\":" + nested(200) + "}", std::string(R"({"a":[1,2,tru]})"),
                                 std::string(R"({"a": 1e400})")}) {
    SCOPED_TRACE(text.substr(0, 60));
    const auto whole = parse_value(text);
    ASSERT_FALSE(whole.has_value());
    const auto members = read_members(text);
    ASSERT_TRUE(members.has_value());
    ASSERT_FALSE(members->refused.empty());
    // member_refusal must give exactly parse_value's error, message and position, for the first
    // refused member.
    EXPECT_EQ(member_refusal(text, members->refused.front()), whole.error());
  }
  // A later one is placed where it stands.
  const std::string two = R"({"a":"\ud800","b":"\ud800"})";
  const auto members = read_members(two);
  ASSERT_EQ(members->refused.size(), 2u);
  // Columns 13 and 26 are the quotes just after each escape, so each refusal is placed at its own
  // member.
  EXPECT_EQ(member_refusal(two, members->refused[0]).message, "lone leading surrogate in hex escape at line 1 column 13");
  EXPECT_EQ(member_refusal(two, members->refused[1]).message, "lone leading surrogate in hex escape at line 1 column 26");
}

TEST(JsonMembers, TextWithoutTheStructureOfJsonHasNone) {
  // Unterminated input, trailing commas, a missing colon, unquoted keys, trailing text and
  // non-JSON give no result at all, unlike the member-level refusals above.
  for (const std::string text : {"", "   ", "\x01\x02 not json", "{\"a\"", "{\"a\":1", "{\"a\":1,}", "{\"a\" 1}",
                                 "{\"a\":1} x", "{\"a\":[1}", "{\"a\":\"open}", "{a:1}", "[1,2", "1 2", "{,}"}) {
    EXPECT_FALSE(read_members(text).has_value()) << text;
  }
}

TEST(JsonValue, WipeTextsEmptiesEveryStringAtAnyDepth) {
  nlohmann::json value = parsed(R"({"password":"secret","list":["a",{"deep":"b"}],"n":1})");
  // Every string value becomes empty in place, at any depth, while keys, numbers and structure
  // stay.
  wipe_texts(value);
  EXPECT_EQ(value, parsed(R"({"password":"","list":["",{"deep":""}],"n":1})"));
}

}  // namespace
}  // namespace ferrolanth::json
