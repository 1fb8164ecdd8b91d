#include "lib/text.hpp"

#include <cstddef>
#include <cstdint>

#include "common/utf8.hpp"

namespace ferrolanth {
namespace {

// Start of the UTF-8 sequence that ends just before `end`, or end - 1 when none ends there
// validly (a stray byte is then a character of its own).
std::size_t last_start(std::string_view text, std::size_t end) noexcept {
  for (std::size_t back = 1; back <= 4 && back <= end; ++back) {
    const std::size_t start = end - back;
    const auto b = static_cast<std::uint8_t>(text[start]);
    if ((b & 0xC0) != 0x80) {
      const Utf8Char d = decode_utf8(text, start);
      return d.length == back ? start : end - 1;
    }
  }
  return end - 1;
}

}  // namespace

bool is_unicode_white_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) noexcept {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Utf8Char d = decode_utf8(text, begin);
    if (d.length == 0 || !is_unicode_white_space(d.code_point)) break;
    begin += d.length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t start = last_start(text, end);
    if (start < begin) break;
    const Utf8Char d = decode_utf8(text, start);
    if (d.length != end - start || !is_unicode_white_space(d.code_point)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace ferrolanth
