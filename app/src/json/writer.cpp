#include "json/writer.hpp"

#include <charconv>
#include <cstdint>
#include <cstring>

#include "common/utf8.hpp"

namespace ferrolanth::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void append_unit_escape(std::string& out, std::uint32_t unit) {
  const char digits[] = {'\\', 'u', kHex[(unit >> 12) & 15], kHex[(unit >> 8) & 15], kHex[(unit >> 4) & 15],
                         kHex[unit & 15]};
  out.append(digits, sizeof digits);
}

// Whether one of the eight bytes of `word` is a control character, a quote or a backslash. Exact
// for the word as a whole (a borrow can only mark a byte above one that matches).
constexpr bool needs_escape(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHigh = 0x8080808080808080u;
  const auto zero_byte = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  const std::uint64_t control = (word - 0x20 * kOnes) & ~word & kHigh;
  return (control | zero_byte(word ^ ('"' * kOnes)) | zero_byte(word ^ ('\\' * kOnes))) != 0;
}

// The string's characters, escaped, without the quotes.
void append_string_body(std::string& out, std::string_view utf8) {
  std::size_t run = 0;  // start of the bytes not yet copied: most strings need no escape at all
  std::size_t i = 0;
  for (; i + 8 <= utf8.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, utf8.data() + i, sizeof word);
    if (needs_escape(word)) break;
  }
  for (; i < utf8.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(utf8.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0x0f]);
    }
  }
  out.append(utf8.data() + run, utf8.size() - run);
}

}  // namespace

void append_string(std::string& out, std::string_view utf8) {
  out.push_back('"');
  append_string_body(out, utf8);
  out.push_back('"');
}

namespace {

// Appends `utf8` with every character past U+007F as its \u escape (two past U+FFFF) and each run
// of ASCII between them through `append_run(out, run)`; a byte that is not UTF-8 is copied as it is.
// Answers whether the text was valid UTF-8.
template <class AppendRun>
bool append_ascii_escaped(std::string& out, std::string_view utf8, std::size_t first_non_ascii, AppendRun append_run) {
  bool valid = true;
  std::size_t from = 0;
  std::size_t i = first_non_ascii;
  while (i < utf8.size()) {
    append_run(out, utf8.substr(from, i - from));
    const Utf8Char c = decode_utf8(utf8, i);
    if (c.length == 0) {
      valid = false;
      out.push_back(utf8[i]);
      from = i + 1;
    } else {
      if (c.code_point >= 0x10000) {
        append_unit_escape(out, 0xD800 + ((c.code_point - 0x10000) >> 10));
        append_unit_escape(out, 0xDC00 + ((c.code_point - 0x10000) & 0x3FF));
      } else {
        append_unit_escape(out, c.code_point);
      }
      from = i + c.length;
    }
    i = ascii_run_end(utf8, from);
  }
  append_run(out, utf8.substr(from));
  return valid;
}

}  // namespace

void append_ascii_string(std::string& out, std::string_view utf8) {
  const std::size_t i = ascii_run_end(utf8, 0);
  if (i == utf8.size()) return append_string(out, utf8);
  out.push_back('"');
  (void)append_ascii_escaped(out, utf8, i, append_string_body);
  out.push_back('"');
}

std::string ascii_text(std::string text) {
  const std::size_t i = ascii_run_end(text, 0);
  if (i == text.size()) return text;
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  const auto copy = [](std::string& to, std::string_view run) { to.append(run); };
  if (!append_ascii_escaped(out, text, i, copy)) return text;
  return out;
}

void append_i64(std::string& out, std::int64_t value) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, end);
}

void append_u64(std::string& out, std::uint64_t value) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, end);
}

void append_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

void append_null(std::string& out) { out += "null"; }

void append_optional_string(std::string& out, const std::optional<std::string_view>& value, Charset charset) {
  if (value) {
    append_string(out, *value, charset);
  } else {
    append_null(out);
  }
}

void append_optional_i64(std::string& out, const std::optional<std::int64_t>& value) {
  if (value) {
    append_i64(out, *value);
  } else {
    append_null(out);
  }
}

void append_bytes(std::string& out, std::string_view bytes) {
  out.push_back('[');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out.push_back(',');
    append_u64(out, static_cast<unsigned char>(bytes[i]));
  }
  out.push_back(']');
}

std::string& ObjectWriter::member(std::string_view key) {
  if (!first_) out_.push_back(',');
  first_ = false;
  // The keys are the program's own names, which need no escape.
  out_.push_back('"');
  out_.append(key);
  out_.append("\":");
  return out_;
}

}  // namespace ferrolanth::json
