/*
 * Checks trim_white_space and is_unicode_white_space against tables of cases. Each TrimCase of the
 * parameterised suite gives an input and the exact string expected back. Characters of the Unicode
 * White_Space set, ASCII and wider, are stripped from both ends, and inner spaces stay.
 * Look-alikes outside the set (zero width space, byte order mark, Mongolian vowel separator) stay
 * too, and malformed UTF-8 is kept byte for byte while the ASCII spaces around it go. The second
 * test calls the predicate directly on single code points.
 */
#include "lib/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ferrolanth {
namespace {

// One row of the trim table; `label` becomes the generated test's name, so each must be unique and
// made of letters, digits and underscores only.
struct TrimCase {
  const char* label;
  std::string input;
  std::string expected;
};

class TrimWhiteSpace : public testing::TestWithParam<TrimCase> {};

TEST_P(TrimWhiteSpace, RemovesLeadingAndTrailingWhiteSpaceOnly) {
  // The whole result is compared, so a trim that also dropped inner characters or kept a trailing
  // byte fails here.
  EXPECT_EQ(trim_white_space(GetParam().input), GetParam().expected);
}

// The last argument names each instantiated case after its label rather than its index, so a
// failure reports which row broke.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrimWhiteSpace,
    testing::Values(
        TrimCase{"empty", "", ""},
        TrimCase{"plain", "word", "word"},
        TrimCase{"ascii_spaces", "  word  ", "word"},
        TrimCase{"ascii_controls", "\t\n\v\f\rword\r\n", "word"},
        TrimCase{"only_spaces", "   ", ""},
        TrimCase{"inner_space_kept", " two words ", "two words"},
        TrimCase{"nel", "\u0085word\u0085", "word"},
        TrimCase{"no_break_space", "\u00A0word\u00A0", "word"},
        TrimCase{"ogham_space", "\u1680word", "word"},
        TrimCase{"en_quad_to_hair_space", "\u2000\u2005\u200Aword\u2003", "word"},
        TrimCase{"line_and_paragraph_separators", "\u2028word\u2029", "word"},
        TrimCase{"narrow_no_break_space", "word\u202F", "word"},
        TrimCase{"medium_math_space", "\u205Fword", "word"},
        TrimCase{"ideographic_space", "\u3000word\u3000", "word"},
        TrimCase{"only_unicode_spaces", "\u3000\u00A0\u2028 \t", ""},
        TrimCase{"zero_width_space_is_not_white_space", "\u200Bword\u200B", "\u200Bword\u200B"},
        TrimCase{"bom_is_not_white_space", "\uFEFFword", "\uFEFFword"},
        TrimCase{"mongolian_vowel_separator_is_not_white_space", "\u180Eword", "\u180Eword"},
        TrimCase{"accented_letters_kept", " été ", "été"},
        TrimCase{"inner_unicode_space_kept", "a\u3000b", "a\u3000b"},
        TrimCase{"invalid_utf8_kept", " \xFF ", "\xFF"},
        TrimCase{"truncated_sequence_kept", "\xE3\x80 ", "\xE3\x80"},
        TrimCase{"overlong_space_kept", "\xC0\xA0word", "\xC0\xA0word"}),
    [](const testing::TestParamInfo<TrimCase>& info) { return info.param.label; });

TEST(UnicodeWhiteSpace, MatchesTheWhiteSpaceProperty) {
  // All 25 code points that must count as white space, including the whole run 0x2000 to 0x200A;
  // printing in hex shows which one failed.
  for (char32_t c : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x2001, 0x2002, 0x2003,
                     0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F,
                     0x3000})
    EXPECT_TRUE(is_unicode_white_space(c)) << std::hex << static_cast<unsigned>(c);
  // Neighbours just outside the set, such as 0x08 and 0x0E around the tab to CR run, 0x84 and 0x86
  // around 0x85, and 0x2027 and 0x202A around the separators, plus the look-alikes 0x180E, 0x200B
  // and 0xFEFF.
  for (char32_t c : {0x00, 0x08, 0x0E, 0x1F, 0x21, 0x84, 0x86, 0x9F, 0x180E, 0x200B, 0x2027, 0x202A, 0x2060,
                     0x3001, 0xFEFF})
    EXPECT_FALSE(is_unicode_white_space(c)) << std::hex << static_cast<unsigned>(c);
}

}  // namespace
}  // namespace ferrolanth
