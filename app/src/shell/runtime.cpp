// The running application: starts the display, the media listener, the web context and the
// windows, hands the page's calls to the plugins or to the command lanes, delivers events, and
// ends the process when the window closes. The window and its view (main_window.hpp), the IPC
// bridge (ipc_bridge.hpp), the answer's roads (answer_delivery.hpp), the page's scheme
// (page_scheme.hpp) and the web context (web_context.hpp) are modules of their own.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "common/thread_bound.hpp"
#include "lib/command_lanes.hpp"
#include "lib/setup.hpp"
#include "shell/answer_delivery.hpp"
#include "shell/core_calls.hpp"
#include "shell/framework.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/ipc_protocol.hpp"
#include "shell/main_loop.hpp"
#include "shell/main_window.hpp"
#include "shell/media_server.hpp"
#include "shell/page_protocol.hpp"
#include "shell/page_scheme.hpp"
#include "shell/render_device.hpp"
#include "shell/script_dialog.hpp"
#include "shell/shortcut.hpp"
#include "shell/view_guards.hpp"
#include "shell/web_context.hpp"

namespace ferrolanth {

using Json = nlohmann::json;

// GTK thread, but for emit (any thread) and the command lanes' work.
class Runtime final : public App, public WindowHost, public WebContextHost {
 public:
  Runtime(Builder& builder, AppContext context) : builder_(builder), context_(std::move(context)) {}

  std::optional<std::filesystem::path> resource_dir() const override { return resource_dir_; }
  const AppContext& context() const override { return context_; }

  bool emit(std::string_view name, std::string_view payload_json) override {
    if (!is_event_name(name) || !event_script(name, payload_json, {}).has_value()) return false;
    if (builder_.cover_ && name == builder_.cover_->event) post_to_main_loop([this] { cover_windows(); });
    post_to_main_loop([this, name = std::string(name), payload = std::string(payload_json)] { deliver(name, payload); });
    return true;
  }

  std::expected<void, std::string> start();
  [[noreturn]] void run_loop();

  // Hands the event to the listeners of every window, or of one.
  void deliver(const std::string& name, const std::string& payload, MainWindow* only = nullptr) override {
    for (auto& w : windows_) {
      if (only && w.get() != only) continue;
      auto ids = w->listeners.ids_for(name);
      if (ids.empty()) continue;
      if (auto script = event_script(name, payload, ids))
        webkit_web_view_evaluate_javascript(w->view, script->c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
  }

  void handle_call(MainWindow& w, const std::string& command, std::string payload,
                   std::unique_ptr<PendingReply> pending) override;
  bool is_app_uri(std::string_view uri) const override;
  void serve_page(WebKitURISchemeRequest* request) override {
    serve_page_scheme(request, context_, media_->origin());
  }
  // A page of the development server has no extension.
  AnswerPusher* answer_extension(const MainWindow& w) override {
    return !context_.dev_url && w.extension->ready() ? w.extension.get() : nullptr;
  }
  WebKitWebView* main_view() const override { return windows_.empty() ? nullptr : windows_.front()->view; }

 private:
  void handle_command(const std::string& command, std::string payload, std::unique_ptr<PendingReply> pending);
  std::expected<void, std::string> create_window(const WindowData& config);
  std::string page_url(const WindowData& config) const override;
  void cover_windows() {
    for (auto& w : windows_)
      if (w->cover) w->cover->cover();
  }

  Builder& builder_;
  AppContext context_;
  std::optional<std::filesystem::path> resource_dir_;
  bool automation_ = false;
  std::unique_ptr<MediaServer> media_;
  // The program's commands run here, off the GTK thread; made once the setup hook has run.
  std::optional<CommandLanes> lanes_;
  GPtr<WebKitWebContext> web_context_;
  std::vector<std::unique_ptr<MainWindow>> windows_;
};

bool Runtime::is_app_uri(std::string_view uri) const {
  if (uri.starts_with(std::string(kPageOrigin) + "/")) return true;
  if (context_.dev_url) {
    std::string_view dev = *context_.dev_url;
    if (dev.ends_with('/')) dev.remove_suffix(1);
    return uri.starts_with(std::string(dev) + "/") || uri == dev;
  }
  return false;
}

std::string Runtime::page_url(const WindowData& config) const {
  if (context_.dev_url) return *context_.dev_url;
  return std::string(kPageOrigin) + "/" + std::string(config.url);
}

void Runtime::handle_call(MainWindow& w, const std::string& command, std::string payload,
                          std::unique_ptr<PendingReply> pending) {
  auto pc = parse_plugin_command(command);
  if (!pc) return handle_command(command, std::move(payload), std::move(pending));
  // Plugin commands and the framework's own run here, on the GTK thread: they use the window.
  if (auto allowed = check_plugin_command(w.grant, *pc); !allowed) return pending->answer(std::unexpected(allowed.error()));
  if (is_core_call(*pc)) return answer_core_call(*pc, payload, context_, w.listeners, *pending);
  for (auto& plugin : builder_.plugins_) {
    if (plugin->name() != pc->plugin) continue;
    PluginCall call{*this, GTK_WINDOW(w.window), w.grant, automation_};
    Responder responder([shared = std::shared_ptr<PendingReply>(std::move(pending))](CommandOutcome outcome) {
      shared->answer(std::move(outcome));
    });
    if (plugin->handle(call, pc->command, payload, responder)) return;
    return responder.respond(std::unexpected(not_found_text(command)));
  }
  pending->answer(std::unexpected(not_found_text(command)));
}

void Runtime::handle_command(const std::string& command, std::string payload, std::unique_ptr<PendingReply> pending) {
  const std::optional<CommandLane> lane = builder_.lane_of_ ? builder_.lane_of_(command) : std::nullopt;
  if (!lane || !builder_.invoke_ || !lanes_) return pending->answer(std::unexpected(not_found_text(command)));
  // From here the call is answered, or dropped at exit, from the lane's thread: the reply goes back
  // to this thread to be answered and released.
  ArrayFlush flush = pending->answer_flush();
  auto reply = std::make_shared<ThreadBound<PendingReply>>(std::move(pending), post_to_main_loop);
  const auto answer = [reply](CommandOutcome outcome) {
    // The dispatcher's values are written by the program's JSON writer.
    reply->finish([outcome = std::move(outcome)](PendingReply& p) mutable { p.answer(std::move(outcome), ValueCheck::None); });
  };
  (void)lanes_->post(*lane, [this, command, payload = std::move(payload), answer, flush = std::move(flush)]() mutable {
    if (!builder_.invoke_(*this, Invocation{command, std::move(payload), Responder(answer, std::move(flush))}))
      answer(std::unexpected(not_found_text(command)));
  });
}

std::expected<void, std::string> Runtime::create_window(const WindowData& config) {
  auto grant = resolve_grant(context_.capabilities, config.label);
  if (!grant) return std::unexpected(grant.error());
  WindowSetup setup{web_context_.get(), automation_, context_.dev_url.has_value(), {}, {}};
  setup.script_origins.push_back(std::string(kPageOrigin) + "/*");
  if (context_.dev_url) {
    if (std::string dev_pattern = user_script_pattern(*context_.dev_url); !dev_pattern.empty())
      setup.script_origins.push_back(std::move(dev_pattern));
  }
  setup.scripts.push_back(std::string(context_.bridge_script) + "(" + Json{{"mediaOrigin", media_->origin()}}.dump() +
                          ");");
  for (auto& plugin : builder_.plugins_) setup.scripts.emplace_back(plugin->init_script(context_));
  if (builder_.cover_) setup.cover_shown = builder_.cover_->shown;
  windows_.push_back(create_main_window(*this, context_, config, std::move(*grant), setup));
  answer_script_dialogs(windows_.back()->view, context_.product_name);
  for (const auto& shortcut : builder_.shortcuts_)
    on_shortcut(windows_.back()->window, shortcut.accelerator, [this, &shortcut] {
      if (lanes_) (void)lanes_->post(shortcut.lane, [this, &shortcut] { shortcut.action(*this); });
    });
  return {};
}

std::expected<void, std::string> Runtime::start() {
  // WebKit reads these from the environment, in the program and in the web process that inherits
  // it; it is changed here before any thread of the program starts. A value the user set stays.
  if (!has_render_node()) {
    g_setenv(kCpuPaintingVariable, "1", FALSE);
    g_setenv(kNoCompositingVariable, "1", FALSE);
  }
  g_set_prgname(context_.package_name.c_str());
  g_set_application_name(context_.product_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    return std::unexpected(std::string("cannot open the display") + (display ? std::string(" ") + display : ""));
  }
  forget_recent_files();
  for (auto& registration : builder_.registrations_) registration(state());
  resource_dir_ = current_resource_dir(context_.package_name);
  // Automation is allowed only when WebKitWebDriver started the program: it sets this variable.
  automation_ = std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;

  SchemeHandler media = builder_.media_;
  // The handler runs on the listener's own thread; it reaches the back end through AppState only.
  auto server = MediaServer::start(
      [this, media](const MediaRequest& request) {
        return media ? media(*this, request) : MediaResponse{404, {{"Content-Type", "text/plain"}}, "not found"};
      },
      std::string(kPageOrigin));
  if (!server) return std::unexpected(server.error());
  media_ = std::move(*server);

  web_context_ = create_web_context(*this, context_, resource_dir_, automation_);
  for (const WindowData& config : context_.windows)
    if (auto created = create_window(config); !created) return created;
  if (windows_.empty()) return std::unexpected("the configuration declares no window");

  if (builder_.setup_) builder_.setup_(*this);
  lanes_.emplace();
  for (auto& w : windows_) {
    webkit_web_view_load_uri(w->view, page_url(w->config).c_str());
    gtk_widget_show_all(w->window);
  }
  return {};
}

void Runtime::run_loop() {
  gtk_main();
  // The window is destroyed: the X server removes it now, while the command in flight (a backup
  // copying, a lock saving) runs to its end. Commands still queued never start, and replies left
  // for the ended loop are never delivered.
  gdk_display_flush(gdk_display_get_default());
  lanes_->stop();
  if (builder_.at_exit_) builder_.at_exit_();
  // Detached threads (the USB watcher) may still hold the application handle: end the process here
  // rather than tear the handle down under them.
  std::fflush(nullptr);
  std::_Exit(0);
}

Builder::Builder() = default;
Builder::~Builder() = default;

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

Builder& Builder::register_media_scheme(SchemeHandler handler) {
  media_ = std::move(handler);
  return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler, CommandLaneOf lane_of) {
  invoke_ = std::move(handler);
  lane_of_ = std::move(lane_of);
  return *this;
}

Builder& Builder::at_exit(std::function<void()> hook) {
  at_exit_ = std::move(hook);
  return *this;
}

Builder& Builder::cover_on(std::string event, std::string shown) {
  cover_ = Cover{std::move(event), std::move(shown)};
  return *this;
}

Builder& Builder::shortcut(std::string accelerator, CommandLane lane, std::function<void(AppHandle&)> action) {
  shortcuts_.push_back(Shortcut{std::move(accelerator), lane, std::move(action)});
  return *this;
}

std::expected<void, std::string> Builder::run(AppContext context) {
  auto runtime = std::make_unique<Runtime>(*this, std::move(context));
  if (auto started = runtime->start(); !started) return started;
  runtime->run_loop();
}

}  // namespace ferrolanth
