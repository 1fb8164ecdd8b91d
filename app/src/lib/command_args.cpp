#include "lib/command_args.hpp"

#include "common/try.hpp"

#include <charconv>
#include <cstdio>
#include <limits>

namespace ferrolanth {

namespace {

std::string unicode_escape(unsigned code) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\u{%x}", code);
  return buf;
}

// Rust's Debug form of a string, which serde uses for unexpected strings: quoted, with quotes,
// backslashes and control characters escaped.
std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += unicode_escape(c);
        } else if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(s[i + 1]) <= 0x9f) {
          // C1 control characters, U+0080 to U+009F.
          out += unicode_escape(static_cast<unsigned char>(s[++i]));
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string format_json_float(double value) {
  // Shortest round-trip digits, laid out the way serde_json's float formatter lays them out.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  if (ec != std::errc()) return "NaN";
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  std::string out;
  if (!sci.empty() && sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  if (sci == "inf" || sci == "nan") return out + std::string(sci);
  const auto e_pos = sci.find('e');
  std::string digits;
  for (char ch : sci.substr(0, e_pos)) {
    if (ch != '.') digits += ch;
  }
  int exponent = 0;
  std::string_view exp_text = sci.substr(e_pos + 1);
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  const int length = static_cast<int>(digits.size());
  const int kk = exponent + 1;  // 10^(kk-1) <= |value| < 10^kk
  const int k = kk - length;    // |value| = digits * 10^k
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits.front();
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

std::string describe_unexpected(const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::null: return "null";
    case Type::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Type::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Type::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Type::number_float: return "floating point `" + format_json_float(value.get<double>()) + "`";
    case Type::string: return "string " + debug_quoted(value.get_ref<const std::string&>());
    case Type::array: return "sequence";
    case Type::object: return "map";
    case Type::binary: return "byte array";
    case Type::discarded: break;
  }
  return "unit value";
}

CommandArgs::CommandArgs(AppHandle& app, std::string_view command, std::string_view payload)
    : app_(app), command_(command) {
  if (payload.empty()) return;  // payload_ stays null: no keys
  payload_ = nlohmann::json::parse(payload, nullptr, /*allow_exceptions=*/false);
  if (payload_.is_discarded()) {
    bytes_payload_ = true;
    payload_ = nullptr;
  }
}

std::string CommandArgs::invalid_args(std::string_view key, std::string_view description) const {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command_).append("`: ").append(description);
  return text;
}

std::string CommandArgs::state_not_managed(std::string_view field) const {
  std::string text = "state not managed for field `";
  text.append(field).append("` on command `").append(command_);
  text.append("`. You must call `.manage()` before using this command");
  return text;
}

CommandResult<const nlohmann::json*> CommandArgs::member(std::string_view key, bool optional) const {
  if (bytes_payload_) {
    std::string problem = "command ";
    problem.append(command_).append(" expected a value for key ").append(key);
    problem.append(" but the IPC call used a bytes payload");
    return std::unexpected(invalid_args(key, problem));
  }
  if (payload_.is_object()) {
    auto it = payload_.find(key);
    if (it != payload_.end()) return &*it;
  }
  if (optional) return nullptr;
  std::string problem = "command ";
  problem.append(command_).append(" missing required key ").append(key);
  return std::unexpected(invalid_args(key, problem));
}

CommandResult<std::string> CommandArgs::text(std::string_view key) const {
  const nlohmann::json* value = TRY(member(key, false));
  if (!value->is_string())
    return std::unexpected(invalid_args(key, "invalid type: " + describe_unexpected(*value) + ", expected a string"));
  return value->get<std::string>();
}

CommandResult<std::optional<std::string>> CommandArgs::optional_text(std::string_view key) const {
  const nlohmann::json* value = TRY(member(key, true));
  if (value == nullptr || value->is_null()) return std::optional<std::string>();
  if (!value->is_string())
    return std::unexpected(invalid_args(key, "invalid type: " + describe_unexpected(*value) + ", expected a string"));
  return std::optional<std::string>(value->get<std::string>());
}

CommandResult<std::int64_t> CommandArgs::integer(std::string_view key) const {
  const nlohmann::json* value = TRY(member(key, false));
  if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<std::int64_t>();
  if (value->is_number_unsigned()) {
    const auto u = value->get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return static_cast<std::int64_t>(u);
    return std::unexpected(invalid_args(key, "invalid value: integer `" + std::to_string(u) + "`, expected i64"));
  }
  return std::unexpected(invalid_args(key, "invalid type: " + describe_unexpected(*value) + ", expected i64"));
}

CommandResult<bool> CommandArgs::boolean(std::string_view key) const {
  const nlohmann::json* value = TRY(member(key, false));
  if (!value->is_boolean())
    return std::unexpected(invalid_args(key, "invalid type: " + describe_unexpected(*value) + ", expected a boolean"));
  return value->get<bool>();
}

}  // namespace ferrolanth
