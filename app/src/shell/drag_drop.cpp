/*
 * Turns a text/uri-list selection into local file paths and builds the JSON payloads of the drag
 * events.
 */
#include "shell/drag_drop.hpp"

#include <glib.h>

#include <nlohmann/json.hpp>

#include "shell/json_dump.hpp"

namespace ferrolanth {

using Json = nlohmann::json;

std::vector<std::string> paths_of_uri_list(std::string_view uri_list) {
  std::vector<std::string> paths;
  std::size_t start = 0;
  while (start < uri_list.size()) {
    std::size_t end = uri_list.find('\n', start);
    if (end == std::string_view::npos) end = uri_list.size();
    std::string line(uri_list.substr(start, end - start));
    start = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    g_autofree char* host = nullptr;
    g_autofree char* path = g_filename_from_uri(line.c_str(), &host, nullptr);
    if (!path) continue;
    if (host && *host && std::string_view(host) != "localhost") continue;
    paths.emplace_back(path);
  }
  return paths;
}

namespace {
Json position(double x, double y) { return Json{{"x", x}, {"y", y}}; }
}  // namespace

std::string drag_paths_payload(const std::vector<std::string>& paths, double x, double y) {
  return json_dump(Json{{"paths", paths}, {"position", position(x, y)}});
}

// Carries the position alone; on_motion sends it with each over event.
std::string drag_position_payload(double x, double y) { return Json{{"position", position(x, y)}}.dump(); }

}  // namespace ferrolanth
