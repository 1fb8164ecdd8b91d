#include "shell/web_sandbox.hpp"

#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <string>

namespace ferrolanth {

namespace {

// Where WebKit runs them from.
constexpr const char* kBubblewrap = "/usr/bin/bwrap";
constexpr const char* kDbusProxy = "/usr/bin/xdg-dbus-proxy";

}  // namespace

bool web_sandbox_available() {
  if (access(kBubblewrap, X_OK) != 0 || access(kDbusProxy, X_OK) != 0) return false;
  const char* argv[] = {kBubblewrap, "--ro-bind", "/", "/", "--unshare-user-try", "--unshare-pid", "--unshare-ipc",
                        "--die-with-parent", "--", "/bin/true", nullptr};
  gint status = 0;
  if (!g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr,
                    static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), nullptr, nullptr,
                    nullptr, nullptr, &status, nullptr))
    return false;
  return g_spawn_check_wait_status(status, nullptr);
}

bool enable_web_sandbox(WebKitWebContext* context, const std::optional<std::filesystem::path>& extension_dir) {
  if (!web_sandbox_available()) return false;
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  if (extension_dir) webkit_web_context_add_path_to_sandbox(context, extension_dir->c_str(), TRUE);
  // A registry kept elsewhere than in the user's cache (tests keep theirs with the build) is read
  // there, so that each web process does not scan every plugin again.
  if (const char* registry = std::getenv("GST_REGISTRY"); registry && *registry) {
    const std::filesystem::path folder = std::filesystem::path(registry).parent_path();
    if (!folder.empty() && std::filesystem::is_directory(folder))
      webkit_web_context_add_path_to_sandbox(context, folder.c_str(), TRUE);
  }
  return true;
}

}  // namespace ferrolanth
