// json/writer.hpp
// Compact JSON output: values appended to a byte buffer with no white space anywhere. Strings are
// escaped only where JSON requires it: \" \\ \n \r \t \b \f, the other control characters below
// U+0020 as \u00xx in lowercase hexadecimal, everything else (DEL and non-ASCII included) written
// as it is; the caller passes valid UTF-8.
// Writing cannot fail.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ferrolanth::json {

void append_string(std::string& out, std::string_view utf8);
void append_i64(std::string& out, std::int64_t value);
void append_u64(std::string& out, std::uint64_t value);
void append_bool(std::string& out, bool value);
void append_null(std::string& out);
void append_optional_string(std::string& out, const std::optional<std::string_view>& value);  // none: null
void append_optional_i64(std::string& out, const std::optional<std::int64_t>& value);    // none: null
// A byte string as an array of its byte values, e.g. [0,17,255].
void append_bytes(std::string& out, std::string_view bytes);

// One JSON object written member by member, in the order of the calls:
//   ObjectWriter w(out); w.text("id", id).optional_text("parent_id", parent); w.close();
// writes {"id":"…","parent_id":null}. The keys are written as JSON strings.
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : out_(out) { out_.push_back('{'); }
  ObjectWriter(const ObjectWriter&) = delete;
  ObjectWriter& operator=(const ObjectWriter&) = delete;

  ObjectWriter& text(std::string_view key, std::string_view value) {
    append_string(member(key), value);
    return *this;
  }
  // Takes a std::optional<std::string> as well.
  ObjectWriter& optional_text(std::string_view key, const std::optional<std::string_view>& value) {
    append_optional_string(member(key), value);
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
  bool first_ = true;
};

}  // namespace ferrolanth::json
