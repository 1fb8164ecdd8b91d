#include "json/value.hpp"

#include <limits>

#include "json/describe.hpp"

namespace ferrolanth::json {

std::expected<nlohmann::json, ReadError> parse_value(std::string_view text) {
  if (auto valid = validate(text); !valid) return std::unexpected(std::move(valid).error());
  // Already checked: nlohmann's own parse cannot fail on it.
  return nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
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
