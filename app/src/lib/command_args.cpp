/*
 * Turns one call's raw argument text into typed values for the command handlers. The constructor
 * reads the payload once and puts it in one of three states: a parsed JSON value, a set of members
 * parsed one by one together with the spans the reader refused, or a bytes payload. Each typed
 * getter asks member() for the key, then hands the reader's conversion to convert(). convert()
 * turns any refusal into the framework's invalid-arguments text. Nothing is parsed again after
 * construction, so the getters can be called in any order and any number of times.
 */
#include "lib/command_args.hpp"

#include "common/try.hpp"
#include "json/value.hpp"
#include "storage/storage_error.hpp"

namespace ferrolanth {

CommandArgs::CommandArgs(AppHandle& app, std::string_view command, std::string_view payload,
                         const ArrayFlush* flush)
    : app_(app), command_(command), text_(payload), flush_(flush) {
  // A default nlohmann::json is null, and null is not an object. So every required key answers
  // "missing required key", and every optional one answers none.
  if (payload.empty()) return;  // payload_ stays null: no keys
  auto parsed = json::parse_value(payload);
  // A payload that parses whole but is not an object, such as `[1]`, ends up here as well. It then
  // has no keys.
  if (parsed) {
    payload_ = std::move(*parsed);
    return;
  }
  // Refused as a whole: each member on its own, so that only the keys whose values the reader
  // refuses fail, each naming itself. Text without the structure of JSON is a bytes payload.
  auto members = json::read_members(payload);
  if (!members) {
    bytes_payload_ = true;
    return;
  }
  payload_ = std::move(members->values);
  refused_ = std::move(members->refused);
}

// For example, key `limit` on command `audit_log_list` gives "invalid args `limit` for command
// `audit_log_list`: " followed by the description.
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
  // The bytes check comes first, so a bytes payload fails even for an optional key.
  if (bytes_payload_) {
    std::string problem = "command ";
    problem.append(command_).append(" expected a value for key ").append(key);
    problem.append(" but the IPC call used a bytes payload");
    return std::unexpected(invalid_args(key, problem));
  }
  if (payload_.is_object()) {
    auto it = payload_.find(key);
    // The pointer points into payload_ and stays valid while this object lives. A key that is
    // present wins over a refused member of the same name.
    if (it != payload_.end()) return &*it;
  }
  for (const json::MemberSpan& member : refused_)
    if (member.key == key) return std::unexpected(invalid_args(key, json::member_refusal(text_, member).message));
  if (optional) return nullptr;
  std::string problem = "command ";
  problem.append(command_).append(" missing required key ").append(key);
  return std::unexpected(invalid_args(key, problem));
}

template <class T>
CommandResult<T> CommandArgs::convert(std::string_view key, std::expected<T, std::string> converted) const {
  // The reader's own wording becomes the description, so the text names the key, the command and
  // the type problem together.
  if (!converted) return std::unexpected(invalid_args(key, converted.error()));
  return std::move(*converted);
}

CommandResult<std::string> CommandArgs::text(std::string_view key) const {
  const nlohmann::json* value = TRY(member(key, false));
  return convert(key, json::as_text(*value));
}

CommandResult<std::string> CommandArgs::path(std::string_view key) const {
  std::string value = TRY(text(key));
  // The text conversion runs first, so a wrong JSON type is reported before the NUL check. This
  // failure does not name the key.
  if (!names_a_file(value)) return std::unexpected(std::string(display_text(StorageError::InvalidPath)));
  return value;
}

CommandResult<std::optional<std::string>> CommandArgs::optional_text(std::string_view key) const {
  const nlohmann::json* value = TRY(member(key, true));
  // Only a missing key lands here. A present JSON null goes on to as_optional_text.
  if (value == nullptr) return std::optional<std::string>();
  return convert(key, json::as_optional_text(*value));
}

CommandResult<std::int64_t> CommandArgs::integer(std::string_view key) const {
  const nlohmann::json* value = TRY(member(key, false));
  return convert(key, json::as_i64(*value));
}

CommandResult<bool> CommandArgs::boolean(std::string_view key) const {
  const nlohmann::json* value = TRY(member(key, false));
  return convert(key, json::as_bool(*value));
}

}  // namespace ferrolanth
