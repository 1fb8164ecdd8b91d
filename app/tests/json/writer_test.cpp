/*
 * Tests the JSON writer. append_string adds one quoted string to a buffer, either in a UTF-8 form
 * that escapes only what JSON requires or in an ASCII form that escapes every non-ASCII character.
 * ObjectWriter adds members to a buffer in call order until close. The last test reads a written
 * object back through a record description to check the round trip.
 */
#include "json/writer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "json/reader.hpp"

namespace ferrolanth::json {
namespace {

// Returns only the quoted string that append_string added to an empty buffer.
std::string written(std::string_view text, Charset charset = Charset::Utf8) {
  std::string out;
  append_string(out, text, charset);
  return out;
}

TEST(JsonWriter, EscapesOnlyWhatJsonRequires) {
  EXPECT_EQ(written("plain"), "\"plain\"");
  EXPECT_EQ(written("a\"b\\c"), R"("a\"b\\c")");
  EXPECT_EQ(written("\n\r\t\b\f"), R"("\n\r\t\b\f")");
  EXPECT_EQ(written(std::string("\x00\x01\x1f\x7f", 4)), "\"\\u0000\\u0001\\u001f\x7f\"");
  EXPECT_EQ(written("h\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xb7"), "\"h\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xb7\"");
  // The slash is not escaped.
  EXPECT_EQ(written("/"), "\"/\"");
}

TEST(JsonWriter, WritesCompactObjectsInCallOrder) {
  std::string out;
  ObjectWriter w(out);
  // Setters chain. An empty optional writes null, 64-bit extremes are written exactly, and bytes
  // become an array of unsigned values, so 0xff is 255.
  w.text("id", "x").optional_text("parent", std::nullopt).i64("min", INT64_MIN).optional_i64("at", 5);
  w.boolean("fav", false).u64("big", UINT64_MAX).bytes("raw", std::string("\x00\xff", 2));
  w.close();
  EXPECT_EQ(out,
            R"({"id":"x","parent":null,"min":-9223372036854775808,"at":5,"fav":false,)"
            R"("big":18446744073709551615,"raw":[0,255]})");
}

TEST(JsonWriter, TheAsciiFormEscapesEveryCharacterPastAscii) {
  const struct {
    std::string_view text, ascii;
  } cases[] = {
      {"plain", R"("plain")"},
      {"h\xc3\xa9 \xe2\x82\xac", R"("h\u00e9 \u20ac")"},
      {"\xf0\x9f\x93\xb7", R"("\ud83d\udcf7")"},                         // a surrogate pair
      {"\"\xc3\xa9\"\n\xef\xbf\xbf\\", R"("\"\u00e9\"\n\uffff\\")"},  // JSON's escapes beside
      {"\x7f\xe2\x80\xa8", "\"\x7f\\u2028\""},
      {"a\xff b \xc3\xa9", "\"a\xff b \\u00e9\""},  // a byte that is not UTF-8 stays as it is
  };
  for (const auto& c : cases) EXPECT_EQ(written(c.text, Charset::Ascii), c.ascii) << c.text;
}

// Strings are read eight bytes at a time: a character to escape at any place of a long run of
// plain ones, beside a byte past ASCII, is found.
TEST(JsonWriter, FindsWhatToEscapeAtEveryPlaceOfALongString) {
  const struct {
    char special;
    std::string_view escaped;
  } cases[] = {{'"', R"(\")"}, {'\\', R"(\\)"}, {'\n', R"(\n)"}, {'\x01', R"(\u0001)"}, {'\x1f', R"(\u001f)"}};
  for (const auto& c : cases) {
    // For each of 24 positions, the special character sits at at, with a 0x80 byte just after it
    // (wrapping to index 0 when at is 23). This tries every place within eight-byte blocks with a
    // non-ASCII byte beside it.
    for (std::size_t at = 0; at < 24; ++at) {
      std::string text(24, 'a');
      text[(at + 1) % 24] = '\x80';
      text[at] = c.special;
      const std::string expected = '"' + text.substr(0, at) + std::string(c.escaped) + text.substr(at + 1) + '"';
      EXPECT_EQ(written(text), expected) << int(c.special) << " at " << at;
    }
  }
  // Forty spaces, then 0x7f, a two-byte UTF-8 character and a tilde, none of which needs escaping.
  const std::string plain = std::string(40, ' ') + "\x7f\xc3\xa9~";
  EXPECT_EQ(written(plain), '"' + plain + '"');
}

struct Text {
  std::string value;
};
// A one-field record description lets read turn the written object back into a Text.
inline constexpr auto kText = record<Text>("Text", text<&Text::value>("value"));

TEST(JsonWriter, WrittenStringsReadBack) {
  std::string every_byte;
  // Covers every byte from 0x01 to 0x7f. NUL and multibyte characters are then added with an
  // explicit length of 7, since a C string would stop at the NUL.
  for (int c = 1; c < 0x80; ++c) every_byte.push_back(static_cast<char>(c));
  every_byte += std::string("\0\xc3\xa9\xf0\x9f\x98\x80", 7);
  std::string out;
  ObjectWriter w(out);
  w.text("value", every_byte);
  w.close();
  auto back = read(out, kText);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->value, every_byte);
}

}  // namespace
}  // namespace ferrolanth::json
