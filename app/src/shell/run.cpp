#include "shell/run.hpp"

#include <pthread.h>

#include <cstring>

#include "common/core_dumps.hpp"
#include "common/fatal.hpp"
#include "lib/app_state.hpp"
#include "lib/dispatcher.hpp"
#include "lib/lock.hpp"
#include "lib/media_scheme.hpp"
#include "lib/vault_access.hpp"
#include "lib/setup.hpp"
#include "shell/framework.hpp"

namespace ferrolanth {

namespace {

constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

struct ContextJob {
  const std::function<std::expected<AppContext, std::string>()>* build;
  std::optional<AppContext> context;
};

void* build_context(void* data) {
  pthread_setname_np(pthread_self(), "gen-app-context");
  auto* job = static_cast<ContextJob*>(data);
  // An exception must not leave the thread (that would abort the process without the fixed line):
  // it is a failed build like any other.
  try {
    if (auto built = (*job->build)()) job->context = std::move(*built);
  } catch (...) {
    job->context.reset();
  }
  return nullptr;
}

}  // namespace

AppContext build_context_on_thread(const std::function<std::expected<AppContext, std::string>()>& build) {
  ContextJob job{&build, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextThreadStack);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, build_context, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_join(thread, nullptr);
  if (!job.context) fatal("the generated application context failed during its creation");
  return std::move(*job.context);
}

void run() {
  // Before any secret exists: no core file of this process, or of the web processes it starts,
  // can hold the master key, the password or a decrypted media.
  forbid_core_dumps();
  Builder builder;
  builder.plugin(opener_plugin(/*open_js_links_on_click=*/true)).plugin(dialog_plugin());
  builder.manage(std::make_shared<AppState>());
  builder.setup([](App& app) { setup_ffmpeg_path(app, app.resource_dir()); });
  builder.register_media_scheme(
      [](AppHandle& app, const MediaRequest& request) { return handle_media_request(app, request); });
  builder.invoke_handler([](AppHandle& app, Invocation invocation) { return invoke_handler(app, std::move(invocation)); },
                         command_lane);
  // A lock that a USB watcher is running when the window closes finishes its save too; none starts
  // after it, since the transition stays held until the process ends.
  builder.at_exit([] { (void)hold_vault_transition().release(); });
  // After a lock the window shows no media, whatever its page does, until the page shows its
  // unlock screen; and the lock's shortcut locks an open vault also when the page cannot hear it.
  builder.cover_on("vault-locked",
                   "!!document.querySelector('.vault-shell') && !document.querySelector('.app-root.locking')");
  builder.shortcut("<Control><Alt>l", CommandLane::Lock, [](AppHandle& app) {
    AppState* state = app.state().try_get<AppState>();
    if (state && vault_is_unlocked(*state)) (void)vault_lock(app, *state);
  });
  AppContext context = build_context_on_thread(build_generated_context);
  if (auto ran = builder.run(std::move(context)); !ran) fatal("error while running the application: " + ran.error());
}

}  // namespace ferrolanth
