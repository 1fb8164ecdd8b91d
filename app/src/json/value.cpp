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
