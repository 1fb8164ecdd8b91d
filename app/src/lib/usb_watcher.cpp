#include "lib/usb_watcher.hpp"

#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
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

void watch_usb_key(AppHandle& app, const std::filesystem::path& usb_dir, const std::filesystem::path& key_path,
                   std::uint64_t session, FileOps& ops) {
  for (;;) {
    std::this_thread::sleep_for(kUsbWatchPeriod);
    AppState* state = app.state().try_get<AppState>();
    if (state == nullptr) fatal("USB watcher: the application state is not managed");
    // The folder alone cannot tell: quick locks and unlocks of the same key folder would otherwise
    // leave one more watcher each, all watching the same session.
    if (state->session.load() != session) return;
    {
      auto watched = state->usb_dir.lock();
      if (!*watched || !same_folder(**watched, usb_dir)) return;
    }
    struct stat info;
    if (::stat(key_path.c_str(), &info) == 0) continue;
    (void)lock_vault(*state, "usb_removed", ops);
    (void)app.emit("vault-locked", "null");
    return;
  }
}

namespace {

// What a watcher thread owns for its whole life.
struct WatcherJob {
  AppHandle& app;
  std::shared_ptr<AppHandle> keep_alive;
  std::filesystem::path usb_dir;
  std::filesystem::path key_path;
  std::uint64_t session;
};

void* run_watcher(void* arg) {
  const std::unique_ptr<WatcherJob> job(static_cast<WatcherJob*>(arg));
  watch_usb_key(job->app, job->usb_dir, job->key_path, job->session);
  return nullptr;
}

}  // namespace

void start_usb_watcher(AppHandle& app, std::filesystem::path usb_dir, std::uint64_t session) {
  std::filesystem::path key_path = usb_dir / kKeyFileName;
  auto job = std::make_unique<WatcherJob>(
      WatcherJob{app, app.weak_from_this().lock(), std::move(usb_dir), std::move(key_path), session});

  // Created detached: nothing ever joins a watcher.
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kUsbWatcherStack);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, run_watcher, job.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal(std::string("failed to spawn the USB watcher thread: ") + std::strerror(rc));
  (void)job.release();  // the thread owns it now
}

}  // namespace ferrolanth
