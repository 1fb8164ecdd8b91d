// lib/command_args.hpp
// The arguments of one command call, converted the way the framework converts them: each page
// argument is the member of the payload object under its key, taken only when it already has the
// JSON type of its kind (no conversion between types); managed values are found by type in the
// application handle. Failures are the framework's own texts, which name the argument and the
// command; page-argument texts end with the JSON module's description of the problem
// (json/describe.hpp: "invalid type: floating point `3.5`, expected i64").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/value.hpp"
#include "lib/app_handle.hpp"
#include "lib/command_result.hpp"
#include "lib/invocation.hpp"

namespace ferrolanth {

// Whether `path` can name a file or folder at all: it holds no NUL character, where the system
// would end the path, so that a path argument never names something other than it says.
[[nodiscard]] inline bool names_a_file(std::string_view path) { return path.find('\0') == std::string_view::npos; }

class CommandArgs {
 public:
  // `payload` is the raw text of the call's arguments. A payload that the JSON reader refuses as a
  // whole is read member by member: a key whose value it refuses fails with the reader's words
  // (position in the whole payload), the other keys convert as usual. A payload without even the
  // structure of JSON text counts as a bytes payload: every page argument fails with the
  // framework's text for that case. An empty payload counts as JSON null: it has no keys. Keeps
  // references to `app`, `command` and `payload`. `flush`, when given, is offered the items of a long
  // array answer as it is written (invocation.hpp); it must outlive the arguments.
  CommandArgs(AppHandle& app, std::string_view command, std::string_view payload,
              const ArrayFlush* flush = nullptr);

  AppHandle& app() const { return app_; }
  const ArrayFlush* flush() const { return flush_; }

  // A JSON string, unchanged. Missing key or any other JSON type: the invalid-arguments text.
  CommandResult<std::string> text(std::string_view key) const;
  // A text that names a file or folder: as text(), then "chemin invalide" when it cannot name
  // one (names_a_file), so that no body ever reaches the file system with it.
  CommandResult<std::string> path(std::string_view key) const;
  // A JSON string, or none for JSON null or a missing key.
  CommandResult<std::optional<std::string>> optional_text(std::string_view key) const;
  // A JSON integer within the signed 64-bit range, written without fraction or exponent.
  CommandResult<std::int64_t> integer(std::string_view key) const;
  // JSON true or false only.
  CommandResult<bool> boolean(std::string_view key) const;

  // Wipes every text of the parsed arguments, for a call that carried a secret (the password).
  void wipe_texts() noexcept { json::wipe_texts(payload_); }

  // The managed value of type T, or the state-not-managed text naming `field` ("state", "ffmpeg").
  // The pointer stays valid as long as the application handle.
  template <class T>
  CommandResult<T*> managed(std::string_view field) const {
    if (T* value = app_.state().try_get<T>()) return value;
    return std::unexpected(state_not_managed(field));
  }

 private:
  // The member under `key`, or the invalid-arguments text (missing key, bytes payload).
  CommandResult<const nlohmann::json*> member(std::string_view key, bool optional) const;
  template <class T>
  CommandResult<T> convert(std::string_view key, std::expected<T, std::string> converted) const;
  std::string invalid_args(std::string_view key, std::string_view description) const;
  std::string state_not_managed(std::string_view field) const;

  AppHandle& app_;
  std::string_view command_;
  std::string_view text_;
  const ArrayFlush* flush_;
  bool bytes_payload_ = false;
  nlohmann::json payload_;
  std::vector<json::MemberSpan> refused_;  // members whose values the reader refused
};

}  // namespace ferrolanth
