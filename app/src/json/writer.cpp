#include "json/writer.hpp"

#include <charconv>

namespace ferrolanth::json {

void append_string(std::string& out, std::string_view utf8) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;  // start of the bytes not yet copied: most strings need no escape at all
  for (std::size_t i = 0; i < utf8.size(); ++i) {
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
  out.push_back('"');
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

void append_optional_string(std::string& out, const std::optional<std::string_view>& value) {
  if (value) {
    append_string(out, *value);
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
  append_string(out_, key);
  out_.push_back(':');
  return out_;
}

}  // namespace ferrolanth::json
