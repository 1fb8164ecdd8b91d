// shell/dialog_request.hpp
// The dialog plugin's requests and answers, apart from the GTK dialogs themselves: what the page
// asks for, the JSON the page receives, and the automation stand-in.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferrolanth {

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;
};

// "plugin:dialog|open" and "plugin:dialog|save" take {"options": {...}} with these members, each
// optional; unknown members are ignored.
struct FileDialogOptions {
  std::optional<std::string> title;
  bool directory = false;
  bool multiple = false;
  std::vector<DialogFilter> filters;
  std::optional<std::string> default_path;
};

// The options of a payload, or the framework's invalid-arguments text naming the member.
std::expected<FileDialogOptions, std::string> parse_file_dialog_options(std::string_view command,
                                                                        std::string_view payload_json);

// "plugin:dialog|message" takes {"message": text, "title"?: text, "kind"?: "info"|"warning"|"error"}.
struct MessageOptions {
  std::string message;
  std::optional<std::string> title;
  std::string kind = "info";
};
std::expected<MessageOptions, std::string> parse_message_options(std::string_view payload_json);

// The answer of an open dialog: null when cancelled; with `multiple` a list of paths; else one path.
std::string open_dialog_answer(const std::vector<std::string>& paths, bool multiple);

// The answer of a save dialog: the chosen path, or null.
std::string save_dialog_answer(const std::optional<std::string>& path);

// The automation stand-in for native dialogs. Under WebDriver automation only, the environment
// variable FERROLANTH_E2E_DIALOG_ANSWERS may name a file of answers, one JSON value a line; each
// dialog takes (and removes) the first line and answers it without showing anything. With the file
// missing or empty, the real dialog is shown. A line that is not JSON is an error.
inline constexpr const char* kDialogAnswersVariable = "FERROLANTH_E2E_DIALOG_ANSWERS";
std::expected<std::optional<std::string>, std::string> take_stand_in_answer(const std::filesystem::path& file);

}  // namespace ferrolanth
