// common/utf8.hpp
// Reading UTF-8 text: runs of ASCII, eight bytes at a time, and single sequences decoded with
// every check, so that overlong forms, surrogates and values past U+10FFFF never count as UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace ferrolanth {

// One decoded code point and its length in bytes; length 0 when the bytes are not UTF-8.
struct Utf8Char {
  char32_t code_point;
  std::size_t length;
};

// Where the run of ASCII bytes that starts at `from` ends: the first byte at or after `from` with
// its high bit set, or text.size().
inline std::size_t ascii_run_end(std::string_view text, std::size_t from) noexcept {
  std::size_t i = from;
  while (i + 8 <= text.size()) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, sizeof word);
    if (word & 0x8080808080808080u) break;
    i += 8;
  }
  while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
  return i;
}

// The UTF-8 sequence that starts at `at` (a position inside `text`).
inline Utf8Char decode_utf8(std::string_view text, std::size_t at) noexcept {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[at + i]); };
  const std::uint8_t lead = byte(0);
  if (lead < 0x80) return {lead, 1};
  std::size_t length;
  char32_t cp;
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    cp = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    cp = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    cp = lead & 0x07;
  } else {
    return {0, 0};
  }
  if (text.size() - at < length) return {0, 0};
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return {0, 0};
    cp = (cp << 6) | (byte(i) & 0x3F);
  }
  static constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMinimum[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
  return {cp, length};
}

// Whether the whole of `text` is UTF-8.
inline bool valid_utf8(std::string_view text) noexcept {
  std::size_t i = ascii_run_end(text, 0);
  while (i < text.size()) {
    const Utf8Char c = decode_utf8(text, i);
    if (c.length == 0) return false;
    i = ascii_run_end(text, i + c.length);
  }
  return true;
}

}  // namespace ferrolanth
