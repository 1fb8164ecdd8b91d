// The opener plugin: opens URLs within the window's URL scope with the system's default handler,
// and shows a file in its folder. Its page script sends clicks on external links here.
#include <gio/gio.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

#include "shell/framework.hpp"

namespace ferrolanth {

namespace {

using Json = nlohmann::json;

// Under automation, FERROLANTH_E2E_OPENER_LOG may name a file to which the opener appends what it
// would open ("open URL" or "reveal PATH", one a line) instead of starting another program.
constexpr const char* kOpenerLogVariable = "FERROLANTH_E2E_OPENER_LOG";

bool logged_for_automation(const PluginCall& call, const std::string& line) {
  if (!call.automation) return false;
  const char* file = std::getenv(kOpenerLogVariable);
  if (!file || !*file) return false;
  std::ofstream(file, std::ios::app) << line << "\n";
  return true;
}

std::string invalid(std::string_view command, std::string_view key, std::string_view problem) {
  return "invalid args `" + std::string(key) + "` for command `plugin:opener|" + std::string(command) +
         "`: " + std::string(problem);
}

// The URL as the scope sees it: the scheme in lower case, the rest unchanged. None for a URL
// without a scheme or with spaces or control characters, which no handler should be given.
std::optional<std::string> normalised_url(std::string_view url) {
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f) return std::nullopt;
  g_autofree char* scheme = g_uri_parse_scheme(std::string(url).c_str());
  if (!scheme) return std::nullopt;
  std::string out(url);
  for (std::size_t i = 0; i < std::strlen(scheme); ++i) out[i] = static_cast<char>(std::tolower(out[i]));
  return out;
}

void open_url(PluginCall& call, const std::string& payload, Responder& responder) {
  Json args = Json::parse(payload, nullptr, false);
  auto url = args.is_object() ? args.find("url") : args.end();
  if (!args.is_object() || url == args.end() || !url->is_string())
    return responder.respond(std::unexpected(invalid("open_url", "url", "expected a string")));
  auto normalised = normalised_url(url->get<std::string>());
  if (!normalised || !url_in_scope(call.grant, *normalised))
    return responder.respond(std::unexpected("Not allowed to open url " + url->get<std::string>()));
  if (logged_for_automation(call, "open " + *normalised)) return responder.respond("null");
  g_autoptr(GError) error = nullptr;
  if (!g_app_info_launch_default_for_uri(normalised->c_str(), nullptr, &error))
    return responder.respond(std::unexpected(std::string(error->message)));
  responder.respond("null");
}

void reveal(PluginCall& call, const std::string& payload, Responder& responder) {
  Json args = Json::parse(payload, nullptr, false);
  std::vector<std::string> paths;
  if (args.is_object() && args.contains("path") && args["path"].is_string()) {
    paths.push_back(args["path"].get<std::string>());
  } else if (args.is_object() && args.contains("paths") && args["paths"].is_array()) {
    for (const Json& p : args["paths"])
      if (p.is_string()) paths.push_back(p.get<std::string>());
  }
  if (paths.empty()) return responder.respond(std::unexpected(invalid("reveal_item_in_dir", "path", "expected a path")));
  for (const std::string& path : paths) {
    struct stat st;
    if (!std::filesystem::path(path).is_absolute() || ::stat(path.c_str(), &st) != 0)
      return responder.respond(std::unexpected("path does not exist: " + path));
  }
  bool logged = false;
  for (const std::string& path : paths) logged = logged_for_automation(call, "reveal " + path);
  if (logged) return responder.respond("null");
  g_autoptr(GVariantBuilder) uris = g_variant_builder_new(G_VARIANT_TYPE("as"));
  for (const std::string& path : paths) {
    g_autofree char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (uri) g_variant_builder_add(uris, "s", uri);
  }
  g_autoptr(GError) error = nullptr;
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus) {
    g_autoptr(GVariant) result = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (result) return responder.respond("null");
  }
  // Without a file manager on the bus, open the folder of the first item.
  g_autofree char* folder =
      g_filename_to_uri(std::filesystem::path(paths.front()).parent_path().c_str(), nullptr, nullptr);
  g_clear_error(&error);
  if (!folder || !g_app_info_launch_default_for_uri(folder, nullptr, &error))
    return responder.respond(std::unexpected(std::string(error ? error->message : "cannot open the folder")));
  responder.respond("null");
}

class OpenerPlugin final : public Plugin {
 public:
  explicit OpenerPlugin(bool links) : links_(links) {}
  std::string_view name() const override { return "opener"; }
  std::string_view init_script(const AppContext& context) const override {
    return links_ ? context.opener_script : std::string_view();
  }
  bool handle(PluginCall& call, const std::string& command, const std::string& payload,
              Responder& responder) override {
    if (command == "open_url") return open_url(call, payload, responder), true;
    if (command == "reveal_item_in_dir") return reveal(call, payload, responder), true;
    return false;
  }

 private:
  bool links_;
};

}  // namespace

std::unique_ptr<Plugin> opener_plugin(bool open_js_links_on_click) {
  return std::make_unique<OpenerPlugin>(open_js_links_on_click);
}

}  // namespace ferrolanth
