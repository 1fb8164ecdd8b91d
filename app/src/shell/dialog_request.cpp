#include "shell/dialog_request.hpp"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "shell/json_dump.hpp"

namespace ferrolanth {

using Json = nlohmann::json;

namespace {

// E.g. invalid("plugin:dialog|open", "options", "filters must be an array") gives "invalid args
// `options` for command `plugin:dialog|open`: filters must be an array".
std::string invalid(std::string_view command, std::string_view key, std::string_view problem) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(problem);
}

std::optional<Json> parse(std::string_view text) {
  // With exceptions turned off, bad JSON becomes a discarded value, which is returned as none.
  Json j = Json::parse(text, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

}  // namespace

std::expected<FileDialogOptions, std::string> parse_file_dialog_options(std::string_view command,
                                                                        std::string_view payload_json) {
  auto payload = parse(payload_json);
  // Every problem inside the options object is reported under the key "options", with the member
  // named in the problem text.
  if (!payload || !payload->is_object()) return std::unexpected(invalid(command, "options", "expected an object"));
  auto it = payload->find("options");
  if (it == payload->end()) return std::unexpected(invalid(command, "options", "missing required key options"));
  const Json& o = *it;
  if (!o.is_object()) return std::unexpected(invalid(command, "options", "expected an object"));
  FileDialogOptions options;
  // Both helpers leave the member's default when the key is absent or null and store the value
  // when its type is right. They return an error text only for a wrong type.
  const auto text = [&](const char* key, std::optional<std::string>& out) -> std::optional<std::string> {
    auto m = o.find(key);
    if (m == o.end() || m->is_null()) return std::nullopt;
    if (!m->is_string()) return invalid(command, "options", std::string(key) + " must be a string");
    out = m->get<std::string>();
    return std::nullopt;
  };
  const auto flag = [&](const char* key, bool& out) -> std::optional<std::string> {
    auto m = o.find(key);
    if (m == o.end() || m->is_null()) return std::nullopt;
    if (!m->is_boolean()) return invalid(command, "options", std::string(key) + " must be a boolean");
    out = m->get<bool>();
    return std::nullopt;
  };
  // Members are checked in this order, so the first wrong one is the one reported.
  if (auto e = text("title", options.title)) return std::unexpected(*e);
  if (auto e = text("defaultPath", options.default_path)) return std::unexpected(*e);
  if (auto e = flag("directory", options.directory)) return std::unexpected(*e);
  if (auto e = flag("multiple", options.multiple)) return std::unexpected(*e);
  // Absent or null filters leave the list empty. A filter with an empty extension list is still
  // kept.
  if (auto f = o.find("filters"); f != o.end() && !f->is_null()) {
    if (!f->is_array()) return std::unexpected(invalid(command, "options", "filters must be an array"));
    for (const Json& filter : *f) {
      // contains is checked before each operator[], since operator[] on a const value needs the
      // key to exist.
      if (!filter.is_object() || !filter.contains("name") || !filter["name"].is_string() ||
          !filter.contains("extensions") || !filter["extensions"].is_array())
        return std::unexpected(invalid(command, "options", "a filter needs a name and a list of extensions"));
      DialogFilter df{filter["name"].get<std::string>(), {}};
      for (const Json& ext : filter["extensions"]) {
        if (!ext.is_string()) return std::unexpected(invalid(command, "options", "an extension must be a string"));
        df.extensions.push_back(ext.get<std::string>());
      }
      options.filters.push_back(std::move(df));
    }
  }
  return options;
}

std::expected<MessageOptions, std::string> parse_message_options(std::string_view payload_json) {
  constexpr std::string_view kCommand = "plugin:dialog|message";
  auto payload = parse(payload_json);
  // Unlike the file dialogs, message takes its members at the top level, not under "options".
  if (!payload || !payload->is_object()) return std::unexpected(invalid(kCommand, "message", "expected an object"));
  MessageOptions options;
  auto m = payload->find("message");
  if (m == payload->end()) return std::unexpected(invalid(kCommand, "message", "missing required key message"));
  if (!m->is_string()) return std::unexpected(invalid(kCommand, "message", "expected a string"));
  options.message = m->get<std::string>();
  if (auto t = payload->find("title"); t != payload->end() && !t->is_null()) {
    if (!t->is_string()) return std::unexpected(invalid(kCommand, "title", "expected a string"));
    options.title = t->get<std::string>();
  }
  // Any string is kept as the kind. show_message shows unknown kinds as information.
  if (auto k = payload->find("kind"); k != payload->end() && !k->is_null()) {
    if (!k->is_string()) return std::unexpected(invalid(kCommand, "kind", "expected a string"));
    options.kind = k->get<std::string>();
  }
  return options;
}

std::string open_dialog_answer(const std::vector<std::string>& paths, bool multiple) {
  // An empty list answers null even with multiple set, so a cancelled multi-select answers null
  // rather than [].
  if (paths.empty()) return "null";
  if (multiple) return json_dump(Json(paths));
  return json_string(paths.front());
}

std::string save_dialog_answer(const std::optional<std::string>& path) { return path ? json_string(*path) : "null"; }

std::expected<std::optional<std::string>, std::string> take_stand_in_answer(const std::filesystem::path& file) {
  // A file that cannot be opened means no answer, so the real dialog is shown; it is not an error.
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::optional<std::string>();
  std::ostringstream all;
  all << in.rdbuf();
  in.close();
  // The whole content is read and the stream closed first, because the same file is truncated and
  // rewritten below.
  std::string content = all.str();
  // Skip blank lines; the first other line is the answer, the rest is written back.
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    std::string line = content.substr(start, end - start);
    start = end + 1;
    // Lines holding only spaces, tabs or carriage returns are skipped.
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    // The file is rewritten with everything after the answer line before that line is parsed, so
    // even a line that is not JSON is consumed. E.g. "\n[\"/a\"]\nnull\n" is rewritten as "null\n"
    // and answers ["/a"].
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    // When the answer is the last line, the file is left empty, and the next dialog is real.
    out << (start < content.size() ? content.substr(start) : std::string());
    if (!out) return std::unexpected("dialog stand-in: cannot write " + file.string());
    auto answer = parse(line);
    if (!answer) return std::unexpected("dialog stand-in: not a JSON answer: " + line);
    // The answer is re-serialised through json_dump rather than passed on as the raw line.
    return std::optional<std::string>(json_dump(*answer));
  }
  // A file holding only blank lines yields no answer and is left unchanged.
  return std::optional<std::string>();
}

}  // namespace ferrolanth
