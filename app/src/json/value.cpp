#include "json/value.hpp"

#include <limits>
#include <vector>

#include "common/wipe.hpp"
#include "json/describe.hpp"
#include "json/event_parser.hpp"

namespace ferrolanth::json {
namespace {

// Builds a value from the event parser's callbacks over text that is already known to be valid.
// Built here rather than by nlohmann's parser, whose lexer leaves a copy of each string in storage
// it frees as it is.
class ValueBuilder {
 public:
  explicit ValueBuilder(nlohmann::json& root) : root_(root) {}

  bool null() { return put(nullptr); }
  bool boolean(bool v) { return put(v); }
  bool number_integer(std::int64_t v) { return put(v); }
  bool number_unsigned(std::uint64_t v) { return put(v); }
  bool number_float(double v, const std::string&) { return put(v); }
  bool string(std::string& v) { return put(v); }
  bool key(std::string& k) {
    key_.assign(k);
    return true;
  }
  bool start_object(std::size_t) { return open(nlohmann::json::object()); }
  bool start_array(std::size_t) { return open(nlohmann::json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

 private:
  // Places a value in the innermost open container (or as the root) and answers where it went.
  // Pointers to open containers stay valid: nothing is added beside a container while it is open.
  nlohmann::json* place(nlohmann::json value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    nlohmann::json& parent = *open_.back();
    if (parent.is_object()) {
      nlohmann::json& slot = parent[key_];
      wipe_texts(slot);  // a repeated key: the last value stays
      slot = std::move(value);
      return &slot;
    }
    parent.push_back(std::move(value));
    return &parent.back();
  }
  bool put(nlohmann::json value) {
    place(std::move(value));
    return true;
  }
  bool open(nlohmann::json container) {
    open_.push_back(place(std::move(container)));
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  nlohmann::json& root_;
  std::vector<nlohmann::json*> open_;
  std::string key_;
};

}  // namespace

std::expected<nlohmann::json, ReadError> parse_value(std::string_view text) {
  if (auto valid = validate(text); !valid) return std::unexpected(std::move(valid).error());
  nlohmann::json value;
  ValueBuilder builder(value);
  const char* cursor = text.data();
  // Already checked, so the parse reports the whole value.
  (void)EventParser<ValueBuilder>(text, builder, cursor).parse();
  return value;
}

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_space(std::string_view text, std::size_t i) {
  while (i < text.size() && is_space(text[i])) ++i;
  return i;
}

// The end of the string whose opening quote is at `i`: just past its closing quote. Escapes are
// skipped whole; nothing inside is checked.
std::optional<std::size_t> string_end(std::string_view text, std::size_t i) {
  for (++i; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return std::nullopt;
}

// The end of the value that starts at `i`, found by its structure alone: a string, a container
// whose brackets match (at any depth, without recursion), or a run of other characters up to a
// separator. The reader then decides whether it is JSON.
std::optional<std::size_t> value_end(std::string_view text, std::size_t i) {
  if (i >= text.size()) return std::nullopt;
  if (text[i] == '"') return string_end(text, i);
  if (text[i] != '{' && text[i] != '[') {
    const std::size_t start = i;
    while (i < text.size() && !is_space(text[i]) && text[i] != ',' && text[i] != '}' && text[i] != ']') ++i;
    if (i == start) return std::nullopt;
    return i;
  }
  std::string closers;  // the brackets still open, innermost last, as the ones that close them
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      const auto end = string_end(text, i);
      if (!end) return std::nullopt;
      i = *end;
      continue;
    }
    if (c == '{' || c == '[') {
      closers.push_back(c == '{' ? '}' : ']');
    } else if (c == '}' || c == ']') {
      if (c != closers.back()) return std::nullopt;
      closers.pop_back();
      if (closers.empty()) return i + 1;
    }
    ++i;
  }
  return std::nullopt;
}

// Parses `text` under the reader's rules, the work copy wiped afterwards.
std::expected<nlohmann::json, ReadError> parse_copy(std::string& copy) {
  auto parsed = parse_value(copy);
  wipe_string(copy);
  return parsed;
}

}  // namespace

std::optional<Members> read_members(std::string_view text) {
  Members members;
  std::size_t i = skip_space(text, 0);
  if (i == text.size()) return std::nullopt;
  if (text[i] != '{') {
    const auto end = value_end(text, i);
    if (!end || skip_space(text, *end) != text.size()) return std::nullopt;
    return members;
  }
  const std::size_t object_begin = i;
  i = skip_space(text, i + 1);
  bool closed = i < text.size() && text[i] == '}';
  if (closed) ++i;
  while (!closed) {
    if (i >= text.size() || text[i] != '"') return std::nullopt;
    const std::size_t key_begin = i;
    const auto key_end = string_end(text, i);
    if (!key_end) return std::nullopt;
    i = skip_space(text, *key_end);
    if (i >= text.size() || text[i] != ':') return std::nullopt;
    const std::size_t value_begin = skip_space(text, i + 1);
    const auto end = value_end(text, value_begin);
    if (!end) return std::nullopt;
    i = skip_space(text, *end);
    if (i < text.size() && text[i] == ',') {
      i = skip_space(text, i + 1);
    } else if (i < text.size() && text[i] == '}') {
      ++i;
      closed = true;
    } else {
      return std::nullopt;
    }

    const auto key = parse_value(text.substr(key_begin, *key_end - key_begin));
    if (!key || !key->is_string()) continue;
    MemberSpan span{key->get<std::string>(), object_begin, key_begin, value_begin, *end};
    std::erase_if(members.refused, [&](const MemberSpan& m) { return m.key == span.key; });
    if (auto old = members.values.find(span.key); old != members.values.end()) {
      wipe_texts(*old);
      members.values.erase(old);
    }
    // Inside one array, so that the value's nesting counts as it does inside the object.
    std::string copy = "[";
    copy.append(text.substr(value_begin, *end - value_begin)).push_back(']');
    auto value = parse_copy(copy);
    if (value) {
      members.values[span.key] = std::move((*value)[0]);
      wipe_texts(*value);
    } else {
      members.refused.push_back(std::move(span));
    }
  }
  if (skip_space(text, i) != text.size()) return std::nullopt;
  return members;
}

ReadError member_refusal(std::string_view text, const MemberSpan& member) {
  // The object with this member alone, every other byte before it made a blank (line ends kept),
  // so that the reader stops where it stops in the whole text and says so.
  std::string copy(text.substr(0, member.value_end));
  for (std::size_t i = 0; i < member.key_begin; ++i)
    if (i != member.object_begin && copy[i] != '\n') copy[i] = ' ';
  copy.push_back('}');
  auto parsed = parse_copy(copy);
  if (!parsed) return std::move(parsed).error();
  wipe_texts(*parsed);
  return ReadError{"unreadable value"};  // not reached: read_members refused it
}

void wipe_texts(nlohmann::json& value) noexcept {
  if (value.is_string()) {
    wipe_string(value.get_ref<std::string&>());
  } else if (value.is_structured()) {
    for (auto& element : value) wipe_texts(element);
  }
}

std::string describe(const nlohmann::json& value) {
  using T = nlohmann::json::value_t;
  switch (value.type()) {
    case T::null: return std::string(kFoundNull);
    case T::boolean: return found_bool(value.get<bool>());
    case T::number_integer: return found_signed(value.get<std::int64_t>());
    case T::number_unsigned: return found_unsigned(value.get<std::uint64_t>());
    case T::number_float: return found_float(value.get<double>());
    case T::string: return found_string(value.get_ref<const std::string&>());
    case T::array: return std::string(kFoundSequence);
    case T::object: return std::string(kFoundMap);
    case T::binary:
    case T::discarded: break;
  }
  return "unknown value";
}

std::expected<std::string, std::string> as_text(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  return std::unexpected(invalid_type(describe(value), kExpectString));
}

std::expected<std::optional<std::string>, std::string> as_optional_text(const nlohmann::json& value) {
  if (value.is_null()) return std::optional<std::string>();
  if (value.is_string()) return std::optional<std::string>(value.get<std::string>());
  return std::unexpected(invalid_type(describe(value), kExpectString));
}

std::expected<std::int64_t, std::string> as_i64(const nlohmann::json& value) {
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::unexpected(invalid_value(describe(value), kExpectI64));
    return static_cast<std::int64_t>(u);
  }
  return std::unexpected(invalid_type(describe(value), kExpectI64));
}

std::expected<bool, std::string> as_bool(const nlohmann::json& value) {
  if (value.is_boolean()) return value.get<bool>();
  return std::unexpected(invalid_type(describe(value), kExpectBool));
}

}  // namespace ferrolanth::json
