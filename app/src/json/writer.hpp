// json/writer.hpp
// Compact JSON output: values appended to a byte buffer with no white space anywhere. Strings are
// escaped only where JSON requires it: \" \\ \n \r \t \b \f, the other control characters below
// U+0020 as \u00xx in lowercase hexadecimal, everything else (DEL and non-ASCII included) written
// as it is; the caller passes valid UTF-8. In the ASCII form a writer can be asked for, every
// character past U+007F is written as a \u escape too (two, a surrogate pair, past U+FFFF), so
// that the text is ASCII: a page decodes it into strings of one byte per character, which it
// parses faster. Invalid UTF-8 is then written as it is.
// Writing cannot fail.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ferrolanth::json {

enum class Charset { Utf8, Ascii };

void append_string(std::string& out, std::string_view utf8);
void append_ascii_string(std::string& out, std::string_view utf8);
inline void append_string(std::string& out, std::string_view utf8, Charset charset) {
  if (charset == Charset::Ascii) {
    append_ascii_string(out, utf8);
  } else {
    append_string(out, utf8);
  }
}
// A JSON text in its ASCII form: every character past U+007F, which JSON holds only inside its
// strings, written as its \u escape, so that the text parses to the same values. Text that is not
// valid UTF-8 is given back as it is.
std::string ascii_text(std::string text);
void append_i64(std::string& out, std::int64_t value);
void append_u64(std::string& out, std::uint64_t value);
void append_bool(std::string& out, bool value);
void append_null(std::string& out);
void append_optional_string(std::string& out, const std::optional<std::string_view>& value,
                            Charset charset = Charset::Utf8);  // none: null
void append_optional_i64(std::string& out, const std::optional<std::int64_t>& value);    // none: null
// A byte string as an array of its byte values, e.g. [0,17,255].
void append_bytes(std::string& out, std::string_view bytes);

// One JSON object written member by member, in the order of the calls:
//   ObjectWriter w(out); w.text("id", id).optional_text("parent_id", parent); w.close();
// writes {"id":"…","parent_id":null}. The keys are written between quotes as they are: the
// program's own names, in ASCII letters, digits and underscores.
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out, Charset charset = Charset::Utf8) : out_(out), charset_(charset) {
    out_.push_back('{');
  }
  ObjectWriter(const ObjectWriter&) = delete;
  ObjectWriter& operator=(const ObjectWriter&) = delete;

  ObjectWriter& text(std::string_view key, std::string_view value) {
    append_string(member(key), value, charset_);
    return *this;
  }
  // Takes a std::optional<std::string> as well.
  ObjectWriter& optional_text(std::string_view key, const std::optional<std::string_view>& value) {
    append_optional_string(member(key), value, charset_);
    return *this;
  }
  ObjectWriter& i64(std::string_view key, std::int64_t value) {
    append_i64(member(key), value);
    return *this;
  }
  ObjectWriter& optional_i64(std::string_view key, const std::optional<std::int64_t>& value) {
    append_optional_i64(member(key), value);
    return *this;
  }
  ObjectWriter& u64(std::string_view key, std::uint64_t value) {
    append_u64(member(key), value);
    return *this;
  }
  ObjectWriter& boolean(std::string_view key, bool value) {
    append_bool(member(key), value);
    return *this;
  }
  ObjectWriter& bytes(std::string_view key, std::string_view value) {
    append_bytes(member(key), value);
    return *this;
  }
  // Writes the separator and the key; the caller appends the member's value to the buffer returned.
  std::string& member(std::string_view key);
  // Writes the closing brace.
  void close() { out_.push_back('}'); }

 private:
  std::string& out_;
  Charset charset_;
  bool first_ = true;
};

}  // namespace ferrolanth::json
