// json/event_parser.hpp
// A fast JSON parser for the reader: it reads one value from the start of the text and reports it
// to an event handler, with the callbacks and the order of nlohmann's SAX parser, so that both can
// drive the same handler:
//   null(), boolean(b), number_integer(i64) for a negative integer, number_unsigned(u64) for
//   another integer, number_float(double, token) for a fraction, an exponent or an integer out of
//   the 64-bit ranges, string(s), key(s), start_object(n), start_array(n), end_object(),
//   end_array(); a callback answering false stops the parse.
// Before each callback `cursor` is set just past the token it reports (strings and keys: past the
// closing quote). The handler's string arguments are scratch storage that the next callback
// reuses; the parser wipes it when it goes, since the texts it held may be secrets (a password in
// command arguments, catalogue names in a snapshot). "-0" is reported as number_integer(0).
//
// It accepts exactly what nlohmann's parser accepts (RFC 8259: white space, literals, numbers,
// strings in well-formed UTF-8 with escapes and surrogate pairs) and stops at the first text that
// is not JSON without saying why: the reader then asks nlohmann's parser for the wording and the
// position. Strings are scanned eight bytes at a time.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <string>
#include <string_view>
#include <vector>

#include "common/wipe.hpp"

namespace ferrolanth::json {

enum class EventParse : std::uint8_t {
  Done,     // one whole value was reported; the text may go on after it
  Stopped,  // a callback answered false
  NotJson,  // the text is not JSON where the parse stopped
};

template <class Handler>
class EventParser {
 public:
  EventParser(std::string_view text, Handler& handler, const char*& cursor)
      : p_(text.data()), end_(text.data() + text.size()), handler_(handler), cursor_(cursor) {}
  EventParser(const EventParser&) = delete;
  EventParser& operator=(const EventParser&) = delete;
  ~EventParser() {
    wipe_string(string_);
    wipe_string(token_);
  }

  EventParse parse() {
    enum class Next : std::uint8_t { Value, AfterValue, Key };
    Next next = Next::Value;
    for (;;) {
      switch (next) {
        case Next::Value: {
          skip_space();
          if (p_ == end_) return EventParse::NotJson;
          const char c = *p_;
          if (c == '{' || c == '[') {
            const bool object = c == '{';
            ++p_;
            cursor_ = p_;
            if (!(object ? handler_.start_object(std::size_t(-1)) : handler_.start_array(std::size_t(-1))))
              return EventParse::Stopped;
            skip_space();
            if (p_ < end_ && *p_ == (object ? '}' : ']')) {
              ++p_;
              cursor_ = p_;
              if (!(object ? handler_.end_object() : handler_.end_array())) return EventParse::Stopped;
              next = Next::AfterValue;
            } else {
              open_.push_back(object);
              next = object ? Next::Key : Next::Value;
            }
            break;
          }
          const EventParse scalar = parse_scalar();
          if (scalar != EventParse::Done) return scalar;
          next = Next::AfterValue;
          break;
        }
        case Next::AfterValue: {
          if (open_.empty()) return EventParse::Done;
          skip_space();
          if (p_ == end_) return EventParse::NotJson;
          const bool object = open_.back();
          if (*p_ == ',') {
            ++p_;
            next = object ? Next::Key : Next::Value;
          } else if (*p_ == (object ? '}' : ']')) {
            ++p_;
            cursor_ = p_;
            if (!(object ? handler_.end_object() : handler_.end_array())) return EventParse::Stopped;
            open_.pop_back();
          } else {
            return EventParse::NotJson;
          }
          break;
        }
        case Next::Key: {
          skip_space();
          if (p_ == end_ || *p_ != '"' || !scan_string()) return EventParse::NotJson;
          cursor_ = p_;
          if (!handler_.key(string_)) return EventParse::Stopped;
          skip_space();
          if (p_ == end_ || *p_ != ':') return EventParse::NotJson;
          ++p_;
          next = Next::Value;
          break;
        }
      }
    }
  }

 private:
  static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  void skip_space() {
    while (p_ < end_ && is_space(*p_)) ++p_;
  }

  EventParse parse_scalar() {
    const char c = *p_;
    bool ok = true;
    switch (c) {
      case '"':
        if (!scan_string()) return EventParse::NotJson;
        cursor_ = p_;
        ok = handler_.string(string_);
        break;
      case 't':
        if (!literal("true")) return EventParse::NotJson;
        ok = handler_.boolean(true);
        break;
      case 'f':
        if (!literal("false")) return EventParse::NotJson;
        ok = handler_.boolean(false);
        break;
      case 'n':
        if (!literal("null")) return EventParse::NotJson;
        ok = handler_.null();
        break;
      default:
        if (c != '-' && !is_digit(c)) return EventParse::NotJson;
        return parse_number();
    }
    return ok ? EventParse::Done : EventParse::Stopped;
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0)
      return false;
    p_ += word.size();
    cursor_ = p_;
    return true;
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
  EventParse parse_number() {
    const char* start = p_;
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    if (p_ == end_ || !is_digit(*p_)) return EventParse::NotJson;
    std::uint64_t magnitude = 0;
    bool overflow = false;
    if (*p_ == '0') {
      ++p_;
    } else {
      for (; p_ < end_ && is_digit(*p_); ++p_) {
        const auto d = static_cast<std::uint64_t>(*p_ - '0');
        overflow = overflow || __builtin_mul_overflow(magnitude, 10, &magnitude) ||
                   __builtin_add_overflow(magnitude, d, &magnitude);
      }
    }
    bool is_float = false;
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      if (p_ == end_ || !is_digit(*p_)) return EventParse::NotJson;
      while (p_ < end_ && is_digit(*p_)) ++p_;
      is_float = true;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || !is_digit(*p_)) return EventParse::NotJson;
      while (p_ < end_ && is_digit(*p_)) ++p_;
      is_float = true;
    }
    cursor_ = p_;
    constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;  // of INT64_MIN
    bool ok = true;
    if (!is_float && !overflow && !negative) {
      ok = handler_.number_unsigned(magnitude);
    } else if (!is_float && !overflow && magnitude <= kMinMagnitude) {
      ok = handler_.number_integer(magnitude == kMinMagnitude ? INT64_MIN : -static_cast<std::int64_t>(magnitude));
    } else {
      // As nlohmann's lexer: strtod in the "C" locale, and a value too large for a double is
      // refused (the reader's wording then comes from nlohmann).
      token_.assign(start, p_);
      const double value = strtod_l(token_.c_str(), nullptr, c_locale());
      if (value == HUGE_VAL || value == -HUGE_VAL) return EventParse::NotJson;
      ok = handler_.number_float(value, token_);
    }
    return ok ? EventParse::Done : EventParse::Stopped;
  }

  static locale_t c_locale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t{});
    return locale;
  }

  // Reads the string starting at the opening quote at p_ into string_, leaving p_ past the
  // closing quote. False for text that is not a JSON string.
  bool scan_string() {
    string_.clear();
    ++p_;
    for (;;) {
      const char* run = p_;
      // Eight bytes at a time while none is a quote, a backslash, a control character or
      // outside ASCII.
      while (end_ - p_ >= 8) {
        std::uint64_t v;
        std::memcpy(&v, p_, 8);
        constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
        constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
        // Bytes below 0x20, and zero bytes of v ^ '"' and v ^ '\\', show up in the high bits
        // (never missed; a byte beside one may show up too, which only ends the fast path).
        const std::uint64_t quote = v ^ (kOnes * '"');
        const std::uint64_t backslash = v ^ (kOnes * '\\');
        const std::uint64_t special =
            (((v - kOnes * 0x20) & ~v) | ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) | v) & kHigh;
        if (special != 0) break;
        p_ += 8;
      }
      while (p_ < end_) {
        const auto c = static_cast<unsigned char>(*p_);
        if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
        ++p_;
      }
      string_.append(run, p_);
      if (p_ == end_) return false;
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        if (!scan_escape()) return false;
      } else if (!scan_utf8()) {
        return false;
      }
    }
  }

  // One UTF-8 sequence of two to four bytes, well formed (no overlong form, no surrogate, nothing
  // above U+10FFFF), appended as it is.
  bool scan_utf8() {
    const auto b0 = static_cast<unsigned char>(*p_);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      length = 3;
      if (b0 == 0xE0) low = 0xA0;
      if (b0 == 0xED) high = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      length = 4;
      if (b0 == 0xF0) low = 0x90;
      if (b0 == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (static_cast<std::size_t>(end_ - p_) < length) return false;
    const auto b1 = static_cast<unsigned char>(p_[1]);
    if (b1 < low || b1 > high) return false;
    for (std::size_t i = 2; i < length; ++i) {
      const auto b = static_cast<unsigned char>(p_[i]);
      if (b < 0x80 || b > 0xBF) return false;
    }
    string_.append(p_, length);
    p_ += length;
    return true;
  }

  // An escape starting at the backslash at p_.
  bool scan_escape() {
    if (end_ - p_ < 2) return false;
    const char e = p_[1];
    p_ += 2;
    switch (e) {
      case '"': string_.push_back('"'); return true;
      case '\\': string_.push_back('\\'); return true;
      case '/': string_.push_back('/'); return true;
      case 'b': string_.push_back('\b'); return true;
      case 'f': string_.push_back('\f'); return true;
      case 'n': string_.push_back('\n'); return true;
      case 'r': string_.push_back('\r'); return true;
      case 't': string_.push_back('\t'); return true;
      case 'u': break;
      default: return false;
    }
    int unit = hex4();
    if (unit < 0) return false;
    std::uint32_t code = static_cast<std::uint32_t>(unit);
    if (code >= 0xDC00 && code <= 0xDFFF) return false;  // a trailing surrogate alone
    if (code >= 0xD800 && code <= 0xDBFF) {
      if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
      p_ += 2;
      const int trail = hex4();
      if (trail < 0xDC00 || trail > 0xDFFF) return false;
      code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<std::uint32_t>(trail) - 0xDC00);
    }
    append_code_point(code);
    return true;
  }

  // Four hexadecimal digits at p_, or -1.
  int hex4() {
    if (end_ - p_ < 4) return -1;
    int value = 0;
    for (int i = 0; i < 4; ++i) {
      const char h = *p_++;
      int d;
      if (h >= '0' && h <= '9') {
        d = h - '0';
      } else if (h >= 'a' && h <= 'f') {
        d = h - 'a' + 10;
      } else if (h >= 'A' && h <= 'F') {
        d = h - 'A' + 10;
      } else {
        return -1;
      }
      value = value * 16 + d;
    }
    return value;
  }

  void append_code_point(std::uint32_t code) {
    if (code < 0x80) {
      string_.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      string_.push_back(static_cast<char>(0xC0 | (code >> 6)));
      string_.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      string_.push_back(static_cast<char>(0xE0 | (code >> 12)));
      string_.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      string_.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      string_.push_back(static_cast<char>(0xF0 | (code >> 18)));
      string_.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
      string_.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      string_.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }

  const char* p_;
  const char* end_;
  Handler& handler_;
  const char*& cursor_;
  std::vector<bool> open_;  // the open containers, innermost last: true for an object
  std::string string_;
  std::string token_;
};

}  // namespace ferrolanth::json
