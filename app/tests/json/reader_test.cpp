/*
 * Tests the record reader: record<T>(name, fields...) lists a struct's fields by member pointer
 * and kind, read(text, record) fills a T from an object with named keys in any order or from an
 * array in field order, and validate accepts any single JSON value. Every refusal carries a
 * message ending "at line L column C", and the tests pin those texts exactly. They cover every
 * field kind, defaulted fields, lists of records, strict typing, the nesting limit, truncation,
 * and a comparison of read_into with detail::read_into_reference over thousands of mutated
 * documents.
 */
#include "json/reader.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ferrolanth::json {
namespace {

// Smallest record: two required text fields, in the array form id then name.
struct Pair {
  std::string id;
  std::string name;
  bool operator==(const Pair&) const = default;
};
inline constexpr auto kPair = record<Pair>("Pair", text<&Pair::id>("id"), text<&Pair::name>("name"));

// One field of every kind.
struct Sample {
  std::string text;
  std::optional<std::string> maybe_text;
  std::int64_t number = 0;
  std::optional<std::int64_t> maybe_number;
  bool flag = false;
  // Holds 0 to 4294967295; 4294967296 and -1 are refused.
  std::uint32_t small = 0;
  std::uint64_t large = 0;
  // Read from an array of integers 0 to 255, one byte each: [0,1,255] gives three bytes.
  std::string raw;
  bool operator==(const Sample&) const = default;
};
// The order of the fields here is the array form's order.
inline constexpr auto kSample = record<Sample>(
    "Sample", text<&Sample::text>("text"), optional_text<&Sample::maybe_text>("maybe_text"),
    i64<&Sample::number>("number"), optional_i64<&Sample::maybe_number>("maybe_number"),
    boolean<&Sample::flag>("flag"), u32<&Sample::small>("small"), u64<&Sample::large>("large"),
    bytes<&Sample::raw>("raw"));

// Fields that the array form may leave out at its end, and a list.
struct Tail {
  std::string id;
  // These in-struct values stay when the key is absent, since the record marks both fields
  // defaulted.
  std::int64_t count = 7;
  std::string label = "default";
  std::string last;
  bool operator==(const Tail&) const = default;
};
// last is required and comes after the defaulted fields, so an array form must still hold all four
// elements.
inline constexpr auto kTail = record<Tail>("Tail", text<&Tail::id>("id"), i64<&Tail::count>("count").defaulted(),
                                           text<&Tail::label>("label").defaulted(), text<&Tail::last>("last"));

// Both lists are required keys: an object without "tails" is refused.
struct Doc {
  std::vector<Pair> pairs;
  std::vector<Tail> tails;
};
inline constexpr auto kDoc =
    record<Doc>("Doc", list<&Doc::pairs>("pairs", kPair), list<&Doc::tails>("tails", kTail));

// Folds a result into one string, its message or "(accepted)", so expectations compare text.
std::string error_of(std::expected<void, ReadError> r) { return r ? std::string("(accepted)") : r.error().message; }

template <class T, std::size_t N>
std::string error_of(const std::string& text, const Record<T, N>& rec) {
  auto r = read(text, rec);
  return r ? std::string("(accepted)") : r.error().message;
}

// The keys come in reverse order, and the unknown "extra" member with nested containers and null
// is skipped whole.
TEST(JsonReader, ReadsObjectFormInAnyOrderAndSkipsUnknownKeys) {
  auto r = read(R"( {"name":"b","extra":{"deep":[1,{"x":null}]},"id":"a"} )", kPair);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->id, "a");
  EXPECT_EQ(r->name, "b");
}

TEST(JsonReader, ReadsArrayForm) {
  auto r = read("[\"a\",\"b\"]", kPair);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->id, "a");
  EXPECT_EQ(r->name, "b");
}

TEST(JsonReader, ReadsEveryKindOfField) {
  auto r = read(R"({"text":"h\u00e9\n\"","maybe_text":null,"number":-9223372036854775808,)"
                R"("maybe_number":9223372036854775807,"flag":true,"small":4294967295,)"
                R"("large":18446744073709551615,"raw":[0,1,255]})",
                kSample);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->text, "h\xc3\xa9\n\"");
  EXPECT_EQ(r->maybe_text, std::nullopt);
  EXPECT_EQ(r->number, INT64_MIN);
  EXPECT_EQ(r->maybe_number, INT64_MAX);
  EXPECT_TRUE(r->flag);
  EXPECT_EQ(r->small, 4294967295u);
  EXPECT_EQ(r->large, UINT64_MAX);
  EXPECT_EQ(r->raw, std::string("\x00\x01\xff", 3));
}

// Absent optional fields become nullopt, and an empty raw array gives an empty string.
TEST(JsonReader, AbsentOptionalFieldsAreNone) {
  auto r = read(R"({"text":"","number":1,"flag":false,"small":0,"large":0,"raw":[]})", kSample);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->maybe_text, std::nullopt);
  EXPECT_EQ(r->maybe_number, std::nullopt);
  EXPECT_EQ(r->raw, "");
}

TEST(JsonReader, DefaultedFieldsKeepTheirValueInBothForms) {
  auto object = read(R"({"id":"a","last":"z"})", kTail);
  ASSERT_TRUE(object) << object.error().message;
  EXPECT_EQ(object->count, 7);
  EXPECT_EQ(object->label, "default");
  // The array may end at a defaulted field, but a later required field still fails.
  EXPECT_EQ(error_of(R"(["a"])", kTail), "invalid length 1, expected struct Tail with 4 elements at line 1 column 5");
  EXPECT_EQ(error_of(R"(["a",3])", kTail), "invalid length 2, expected struct Tail with 4 elements at line 1 column 7");
  auto full = read(R"(["a",3,"l","z"])", kTail);
  ASSERT_TRUE(full) << full.error().message;
  EXPECT_EQ(full->count, 3);
  EXPECT_EQ(full->label, "l");
}

// One list holds an object-form record and an array-form record side by side.
TEST(JsonReader, ReadsListsOfRecordsInEitherForm) {
  auto r = read(R"({"pairs":[{"id":"1","name":"a"},["2","b"]],"tails":[]})", kDoc);
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_EQ(r->pairs.size(), 2u);
  EXPECT_EQ(r->pairs[1].id, "2");
  EXPECT_EQ(r->pairs[1].name, "b");
  EXPECT_TRUE(r->tails.empty());
}

struct Case {
  const char* input;
  const char* message;
};

// Columns count from 1: the repeated `name` key ends at column 27, its closing quote, and a
// missing field is reported at the object's closing brace.
TEST(JsonReader, RefusesRecordsWithTheirNamesAndPositions) {
  const Case cases[] = {
      {R"({"id":"a"})", "missing field `name` at line 1 column 10"},
      {R"({"name":"a","id":"b","name":"c"})", "duplicate field `name` at line 1 column 27"},
      {R"(["a"])", "invalid length 1, expected struct Pair with 2 elements at line 1 column 5"},
      {R"([])", "invalid length 0, expected struct Pair with 2 elements at line 1 column 2"},
      {R"(["a","b","c"])", "trailing characters at line 1 column 10"},
      {R"(["a","b",["c"]])", "trailing characters at line 1 column 10"},
      {R"("x")", "invalid type: string \"x\", expected struct Pair at line 1 column 3"},
      {R"(null)", "invalid type: null, expected struct Pair at line 1 column 4"},
      {R"({"id":5,"name":"b"})", "invalid type: integer `5`, expected a string at line 1 column 7"},
      {R"({"id":null,"name":"b"})", "invalid type: null, expected a string at line 1 column 10"},
      {R"({"id":["x"],"name":"b"})", "invalid type: sequence, expected a string at line 1 column 6"},
      {"{\"id\":\"a\",\n \"name\":{}}", "invalid type: map, expected a string at line 2 column 8"},
  };
  // The input is streamed beside a mismatch so the failing row is identifiable.
  for (const Case& c : cases) EXPECT_EQ(error_of(c.input, kPair), c.message) << c.input;
}

// with() puts "text" first and rest supplies the other required fields, so member must bring
// "number"; sample_error cuts the " at line" suffix to compare only the type message.
TEST(JsonReader, ConvertsNothingBetweenTypes) {
  const std::string rest = R"("flag":true,"small":1,"large":1,"raw":[])";
  auto with = [&](const std::string& member) { return "{\"text\":\"t\"," + member + "," + rest + "}"; };
  auto sample_error = [&](const std::string& member) {
    std::string message = error_of(with(member), kSample);
    return message.substr(0, message.find(" at line"));
  };
  EXPECT_EQ(sample_error(R"("number":"3")"), "invalid type: string \"3\", expected i64");
  EXPECT_EQ(sample_error(R"("number":3.0)"), "invalid type: floating point `3.0`, expected i64");
  // 1e3 is a floating point value though it is whole, and is printed as 1000.0.
  EXPECT_EQ(sample_error(R"("number":1e3)"), "invalid type: floating point `1000.0`, expected i64");
  // 2^63 still parses as an integer, so it is an invalid value; -2^63 - 1 fits no integer type and
  // parses as floating point, so it is an invalid type.
  EXPECT_EQ(sample_error(R"("number":9223372036854775808)"),
            "invalid value: integer `9223372036854775808`, expected i64");
  EXPECT_EQ(sample_error(R"("number":-9223372036854775809)"),
            "invalid type: floating point `-9.223372036854776e18`, expected i64");
  EXPECT_EQ(sample_error(R"("number":true)"), "invalid type: boolean `true`, expected i64");
  EXPECT_EQ(sample_error(R"("number":0,"maybe_number":"x")"), "invalid type: string \"x\", expected i64");
  // A duplicate, since with() already put "text" first.
  EXPECT_EQ(sample_error(R"("number":0,"text":"again")"), "duplicate field `text`");
  EXPECT_EQ(error_of(R"({"text":"t","number":0,"flag":1,"small":1,"large":1,"raw":[]})", kSample),
            "invalid type: integer `1`, expected a boolean at line 1 column 31");
  EXPECT_EQ(error_of(R"({"text":"t","number":0,"flag":true,"small":4294967296,"large":1,"raw":[]})", kSample),
            "invalid value: integer `4294967296`, expected u32 at line 1 column 53");
  EXPECT_EQ(error_of(R"({"text":"t","number":0,"flag":true,"small":-1,"large":1,"raw":[]})", kSample),
            "invalid value: integer `-1`, expected u32 at line 1 column 45");
  // Each raw element is read as u8, so 256 is out of range.
  EXPECT_EQ(error_of(R"({"text":"t","number":0,"flag":true,"small":1,"large":1,"raw":[1,256]})", kSample),
            "invalid value: integer `256`, expected u8 at line 1 column 67");
  EXPECT_EQ(error_of(R"({"text":"t","number":0,"flag":true,"small":1,"large":1,"raw":"ab"})", kSample),
            "invalid type: string \"ab\", expected a sequence at line 1 column 65");
}

// "-0" is an integer written without fraction or exponent, within the range of every integer type:
// 0 in a signed field and in an unsigned one alike, with either parser.
TEST(JsonReader, ReadsMinusZeroAsZeroInEveryIntegerField) {
  // Every integer field holds 5, and raw holds one byte 5.
  const Sample base{"t", std::nullopt, 5, 5, true, 5, 5, "\x05"};
  // Writes base as JSON, putting "-0" in place of the one named field.
  auto text_of = [](const Sample& s, std::string_view field) {
    auto value = [&](std::string_view name, auto v) { return name == field ? std::string("-0") : std::to_string(v); };
    return "{\"text\":\"t\",\"number\":" + value("number", s.number) +
           ",\"maybe_number\":" + value("maybe_number", *s.maybe_number) + ",\"flag\":true,\"small\":" +
           value("small", s.small) + ",\"large\":" + value("large", s.large) + ",\"raw\":[" + value("raw", 5) + "]}";
  };
  const struct {
    const char* field;
    Sample expected;
  } cases[] = {
      {"number", {"t", std::nullopt, 0, 5, true, 5, 5, "\x05"}},
      {"maybe_number", {"t", std::nullopt, 5, 0, true, 5, 5, "\x05"}},
      {"small", {"t", std::nullopt, 5, 5, true, 0, 5, "\x05"}},
      {"large", {"t", std::nullopt, 5, 5, true, 5, 0, "\x05"}},
      {"raw", {"t", std::nullopt, 5, 5, true, 5, 5, std::string(1, '\0')}},
  };
  for (const auto& c : cases) {
    const std::string text = text_of(base, c.field);
    for (const bool reference : {false, true}) {
      Sample read{};
      // read_into fills a struct through kSample.spec(); detail::read_into_reference is the second
      // parser, and both must give the same struct.
      auto r = reference ? detail::read_into_reference(text, kSample.spec(), &read) : read_into(text, kSample.spec(), &read);
      ASSERT_TRUE(r) << text << " -> " << r.error().message;
      EXPECT_EQ(read, c.expected) << text;
    }
  }
}

// End-of-input errors point at the last character, column 0 for empty text; a leading byte-order
// mark is not whitespace; a raw tab inside a string is a control character; comments after a value
// are trailing characters.
TEST(JsonReader, RefusesMalformedText) {
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[\"a\"", "EOF while parsing a list at line 1 column 4"},
      {"[\"a\",", "EOF while parsing a value at line 1 column 5"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"id\"", "EOF while parsing an object at line 1 column 5"},
      {"{\"id\":", "EOF while parsing a value at line 1 column 6"},
      {"{\"id\":\"a", "EOF while parsing a string at line 1 column 8"},
      {"{\"id\":tr", "EOF while parsing a value at line 1 column 8"},
      {"{\"id\":\"a\",\"name\":\"b\"} x", "trailing characters at line 1 column 23"},
      {"[\"a\",\"b\"]\n\n[", "trailing characters at line 3 column 1"},
      {"\xEF\xBB\xBF[\"a\",\"b\"]", "expected value at line 1 column 1"},
      {"x", "expected value at line 1 column 1"},
      {"[\"a\" \"b\"]", "expected `,` or `]` at line 1 column 6"},
      {"[\"a\",]", "trailing comma at line 1 column 6"},
      {"{\"id\" \"a\"}", "expected `:` at line 1 column 7"},
      {"{\"id\":\"a\" \"name\"}", "expected `,` or `}` at line 1 column 11"},
      {"{\"id\":\"a\",}", "trailing comma at line 1 column 11"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"id\":}", "expected value at line 1 column 7"},
      {"{\"id\":tru}", "expected ident at line 1 column 10"},
      {"[01]", "invalid number at line 1 column 3"},
      {"-01", "invalid number at line 1 column 3"},
      {"{\"id\":\"a\tb\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 9"},
      {"{\"id\":\"\\x\"}", "invalid escape at line 1 column 9"},
      {"{\"id\":\"a\xff\"}", "invalid unicode code point at line 1 column 9"},
      {"{\"id\":\"\xc3\"}", "invalid unicode code point at line 1 column 9"},
      {"{\"id\":\"\\ud800\"}", "lone leading surrogate in hex escape at line 1 column 14"},
      {"{\"id\":1e999}", "number out of range at line 1 column 11"},
      {"[\"a\",\"b\"]/", "trailing characters at line 1 column 10"},
      {"[\"a\",\"b\"] // note", "trailing characters at line 1 column 11"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.input, kPair), c.message) << c.input;
}

TEST(JsonReader, RefusesTheHundredAndTwentyEighthNestedContainer) {
  // The outer object is one level and x adds levels - 1 arrays, so nested(127) holds 127
  // containers and nested(128) holds 128.
  auto nested = [](int levels) {
    return R"({"id":"a","name":"b","x":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  EXPECT_TRUE(read(nested(127), kPair));
  // The prefix before x's value takes 25 columns, so the 127 brackets sit at columns 26 to 152,
  // and the last one is the 128th container.
  EXPECT_EQ(error_of(nested(128), kPair), "recursion limit exceeded at line 1 column 152");
  // validate applies the same limit: the 128th of 200 brackets is at column 128.
  EXPECT_EQ(error_of(validate(std::string(200, '[') + std::string(200, ']'))),
            "recursion limit exceeded at line 1 column 128");
}

TEST(JsonReader, RefusesRepeatedKeysOnlyForFields) {
  // The unknown key "x" may repeat; only the record's own fields are refused twice.
  EXPECT_TRUE(read(R"({"id":"a","name":"b","x":1,"x":2})", kPair));
}

TEST(JsonReader, ListsMustBeArraysOfRecords) {
  EXPECT_EQ(error_of(R"({"pairs":{},"tails":[]})", kDoc), "invalid type: map, expected a sequence at line 1 column 9");
  EXPECT_EQ(error_of(R"({"pairs":null,"tails":[]})", kDoc),
            "invalid type: null, expected a sequence at line 1 column 13");
  EXPECT_EQ(error_of(R"({"pairs":[5],"tails":[]})", kDoc),
            "invalid type: integer `5`, expected struct Pair at line 1 column 11");
  EXPECT_EQ(error_of(R"({"pairs":[{"id":"1"}],"tails":[]})", kDoc), "missing field `name` at line 1 column 20");
  EXPECT_EQ(error_of(R"({"pairs":[]})", kDoc), "missing field `tails` at line 1 column 12");
  // The array form of Doc with one element is too short for its two fields.
  EXPECT_EQ(error_of(R"([[]])", kDoc), "invalid length 1, expected struct Doc with 2 elements at line 1 column 4");
}

// Each proper prefix of a valid document must be refused with a positioned message, never
// accepted.
TEST(JsonReader, NeverCrashesOnTruncations) {
  const std::string whole =
      R"({"pairs":[{"id":"1","name":"a\u00e9"},["2","b"]],"tails":[["x",1,"y","z"],{"id":"q","last":"r"}]})";
  ASSERT_TRUE(read(whole, kDoc));
  for (std::size_t n = 0; n < whole.size(); ++n) {
    auto r = read(whole.substr(0, n), kDoc);
    ASSERT_FALSE(r) << n;
    EXPECT_NE(r.error().message.find(" at line 1 column "), std::string::npos) << r.error().message;
  }
}

// Whitespace may surround the value, and a bare number counts as one value; a second value is
// trailing.
TEST(JsonValidate, AcceptsAnyOneValue) {
  EXPECT_TRUE(validate(" \t\r\n{\"a\":[1,2.5,-3,true,null,\"x\"]} \n"));
  EXPECT_TRUE(validate("12"));
  EXPECT_EQ(error_of(validate("12 13")), "trailing characters at line 1 column 4");
  EXPECT_EQ(error_of(validate("1 x")), "trailing characters at line 1 column 3");
}


TEST(JsonReader, AgreesWithNlohmannsParserOnEveryMutation) {
  struct Outer {
    std::vector<Sample> samples;
    std::vector<Pair> pairs;
    std::vector<Tail> tails;
    bool operator==(const Outer&) const = default;
  };
  static constexpr auto kOuter = record<Outer>("Outer", list<&Outer::samples>("samples", kSample),
                                               list<&Outer::pairs>("pairs", kPair), list<&Outer::tails>("tails", kTail));
  // out is reset first so fields from an earlier document cannot leak into this result.
  auto outcome = [&](const std::string& text, bool reference, Outer& out) {
    out = Outer{};
    auto r = reference ? detail::read_into_reference(text, kOuter.spec(), &out) : read_into(text, kOuter.spec(), &out);
    return r ? std::string("(accepted)") : r.error().message;
  };
  // Seeds cover escapes, range limits, free whitespace, floats and out-of-range numbers where
  // integers are due, a leading zero and a repeated list key.
  const std::string seeds[] = {
      R"({"samples":[{"text":"a\"b\\c\/d\b\f\n\r\t\u00e9\ud83d\udcf7 é€📷","maybe_text":null,"number":-9223372036854775808,)"
      R"("maybe_number":9223372036854775807,"flag":true,"small":4294967295,"large":18446744073709551615,"raw":[0,1,255]},)"
      R"(["t",null,0,null,false,0,0,[]]],"pairs":[{"id":"1","name":"x","skip":{"a":[1.5,-2e3,3E+2,0.25e-2,null,true,false,{}]}}],)"
      R"("tails":[["x",-0],{"id":"q","last":"r","label":"l"}],"extra":[[[]],{"k":"v"}]})",
      " \n\t{\r\n \"pairs\" : [ [ \"a\" , \"b\" ] ] , \"tails\" : [ ] , \"samples\" : [ ] } \n",
      R"({"samples":[["s","m",1.0,2,true,3,4,[5]]],"pairs":[],"tails":[[1e400]]})",
      R"({"samples":[],"pairs":[["01","2"]],"tails":[["a",123456789012345678901234567890,"b","c"]]})",
      "{\"samples\":[],\"pairs\":[[\"\xef\xbf\xbd\xf4\x8f\xbf\xbf\xdf\xbf\",\"\"]],\"pairs\":[],\"tails\":[]}",
  };
  // 35 substitute bytes, each both written over and inserted before every position of every seed.
  const char substitutes[] = {'"', '\\', '{', '}', '[', ']', ',', ':', '0', '1', '-', '+', '.', 'e', 'E', 'x',
                              'u', 't', 'n', ' ', '\n', '\0', '\x1f', '\x7f', '\x80', '\xbf', '\xc2', '\xe0',
                              '\xed', '\xf0', '\xf4', '\xff', '\xc0', '\xc1', '\xf5'};
  // Each seed adds itself, each of its prefixes, and 70 mutations per position.
  std::vector<std::string> documents;
  for (const std::string& seed : seeds) {
    documents.push_back(seed);
    for (std::size_t i = 0; i < seed.size(); ++i) {
      documents.push_back(seed.substr(0, i));
      for (char c : substitutes) {
        std::string changed = seed;
        changed[i] = c;
        documents.push_back(changed);
        std::string inserted = seed;
        inserted.insert(i, 1, c);
        documents.push_back(std::move(inserted));
      }
    }
  }
  std::size_t accepted = 0;
  for (const std::string& text : documents) {
    Outer fast;
    Outer slow;
    const std::string fast_outcome = outcome(text, false, fast);
    const std::string slow_outcome = outcome(text, true, slow);
    // Both parsers must give the same message, or both accept.
    ASSERT_EQ(fast_outcome, slow_outcome) << text;
    if (fast_outcome != "(accepted)") continue;
    ++accepted;
    // Accepted documents must also read into equal structs.
    ASSERT_TRUE(fast == slow) << text;
  }
  // More than 100 acceptances show the mutations reach the success path too, not only errors.
  EXPECT_GT(accepted, 100u);
}

}  // namespace
}  // namespace ferrolanth::json
