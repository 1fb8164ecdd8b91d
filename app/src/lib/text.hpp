// lib/text.hpp
// Text helpers for names typed by the user.
#pragma once

#include <string_view>

namespace ferrolanth {

// True for the code points with the Unicode White_Space property: U+0009..U+000D, U+0020, U+0085,
// U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
[[nodiscard]] bool is_unicode_white_space(char32_t c) noexcept;

// `text` without its leading and trailing White_Space code points (UTF-8). A view into `text`.
// Bytes that are not valid UTF-8 count as ordinary characters and are never removed.
[[nodiscard]] std::string_view trim_white_space(std::string_view text) noexcept;

}  // namespace ferrolanth
