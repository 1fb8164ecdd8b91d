#include "lib/usb_watcher.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "common/fatal.hpp"
#include "lib/app_state.hpp"
#include "lib/lock.hpp"
#include "vault/key_file.hpp"

namespace ferrolanth {

namespace {

// The components of a path text: "/" for a root, then the names between separators, leaving out
// empty names and "." except a leading one.
std::vector<std::string_view> components(std::string_view text) {
  std::vector<std::string_view> parts;
  if (text.starts_with('/')) parts.push_back("/");
  std::size_t pos = 0;
  while (pos <= text.size()) {
    const std::size_t next = std::min(text.find('/', pos), text.size());
    const std::string_view name = text.substr(pos, next - pos);
    if (!name.empty() && !(name == "." && pos != 0)) parts.push_back(name);
    pos = next + 1;
  }
  return parts;
}

}  // namespace

bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
  return components(a.native()) == components(b.native());
}

void watch_usb_key(AppHandle& app, const std::filesystem::path& usb_dir, const std::filesystem::path& key_path) {
  for (;;) {
    std::this_thread::sleep_for(kUsbWatchPeriod);
    AppState* state = app.state().try_get<AppState>();
    if (state == nullptr) fatal("USB watcher: the application state is not managed");
    {
      auto watched = state->usb_dir.lock();
      if (!*watched || !same_folder(**watched, usb_dir)) return;
    }
    struct stat info;
    if (::stat(key_path.c_str(), &info) == 0) continue;
    if (lock_vault(*state, "usb_removed")) (void)app.emit("vault-locked", "null");
    return;
  }
}

void start_usb_watcher(AppHandle& app, std::filesystem::path usb_dir) {
  std::filesystem::path key_path = usb_dir / kKeyFileName;
  std::shared_ptr<AppHandle> keep_alive = app.weak_from_this().lock();
  try {
    std::thread([&app, keep_alive = std::move(keep_alive), usb_dir = std::move(usb_dir),
                 key_path = std::move(key_path)] { watch_usb_key(app, usb_dir, key_path); })
        .detach();
  } catch (const std::system_error& e) {
    fatal(std::string("failed to spawn the USB watcher thread: ") + e.what());
  }
}

}  // namespace ferrolanth
