// shell/framework.hpp
// Our desktop web-view framework on GTK 3 and WebKitGTK: an application builder that takes plugins,
// managed state, a setup hook, the `media` scheme's handler and the command handler, then opens the
// configured window and runs the main loop.
//
// Threads. The GTK thread (the one that calls Builder::run) runs the main loop, the window, every
// WebKit call, the plugins (dialogs, opener), event listening and delivery, drag and drop and the
// page's own scheme. The program's commands run off it, on the two lanes of CommandLanes: the
// back-end thread (one command at a time, in the order the page sent them) and the lock lane beside
// it; their replies come back to the GTK thread, which alone answers the page. The media listener
// runs on a thread of its own. App::emit may be called from any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app_handle.hpp"
#include "lib/invocation.hpp"
#include "lib/media_http.hpp"
#include "shell/capability.hpp"
#include "shell/context.hpp"

typedef struct _GtkWindow GtkWindow;

namespace ferrolanth {

class App;

// What a plugin gets with a call: the application, the window the call came from (to parent its
// dialogs) and that window's grant. `automation` is true when a WebDriver controls the program.
struct PluginCall {
  App& app;
  GtkWindow* window;
  const Grant& grant;
  bool automation;
};

// A plugin of the framework: commands "plugin:<name>|<command>" that the capability check has
// already let through, and an optional page script injected at document start after the bridge.
class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  virtual std::string_view init_script(const AppContext&) const { return {}; }
  // Takes the call and answers it through `responder`, at once or later on the GTK thread; false
  // for a command that the plugin does not have (the framework then answers not-found).
  virtual bool handle(PluginCall& call, const std::string& command, const std::string& payload,
                      Responder& responder) = 0;
};

// The opener: "open_url" (within the grant's URL scope) and "reveal_item_in_dir"; with
// `open_js_links_on_click` its page script sends clicks on external links to it.
std::unique_ptr<Plugin> opener_plugin(bool open_js_links_on_click);

// The native dialogs: "open" (files or a folder), "save" and "message" (GtkFileChooserNative,
// GtkMessageDialog); under automation the stand-in of dialog_request.hpp may answer instead.
std::unique_ptr<Plugin> dialog_plugin();

// The application while it runs: the handle that the back end sees.
// Its emit delivers the event to every listener of every page, later, on the GTK thread's main
// loop; any thread may call it; it answers false when the payload is not JSON text (empty means
// null).
class App : public AppHandle {
 public:
  // The application's resource directory, or none when it cannot be found.
  virtual std::optional<std::filesystem::path> resource_dir() const = 0;
  virtual const AppContext& context() const = 0;
};

using SetupHook = std::function<void(App&)>;
using SchemeHandler = std::function<MediaResponse(AppHandle&, const MediaRequest&)>;
using InvokeHandler = std::function<bool(AppHandle&, Invocation)>;
// The lane a command name runs on, or none for a name that is not a command.
using CommandLaneOf = std::function<std::optional<CommandLane>(std::string_view)>;

class Builder {
 public:
  Builder();
  ~Builder();
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;

  Builder& plugin(std::unique_ptr<Plugin> plugin);

  // Managed before the application is built; the first value of a type stays.
  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    registrations_.push_back([value](ManagedState& state) { (void)state.manage(value); });
    return *this;
  }

  // Called once on the GTK thread after the window exists and before any call or request.
  Builder& setup(SetupHook hook);

  // The handler of "media": the web view reaches it through a local HTTP listener on 127.0.0.1
  // (its <video> plays only http sources), at the origin that the page reads as mediaOrigin.
  Builder& register_media_scheme(SchemeHandler handler);

  // For every call that is not a plugin command: a name that `lane_of` does not know is answered
  // not-found at once; any other is queued on its lane and `handler` called there with it, off the
  // GTK thread (false still means not found). The responder may be answered from any thread: the
  // answer, and the release of the page's pending call, go to the GTK thread. The values it
  // answers are JSON text written by the program's JSON writer and reach the page unread.
  Builder& invoke_handler(InvokeHandler handler, CommandLaneOf lane_of);

  // Called on the GTK thread once the window has closed and the lanes have stopped (the commands
  // that were running have finished), just before the process ends.
  Builder& at_exit(std::function<void()> hook);

  // Emitting `event` covers every window at once with an opaque cover that the window draws
  // itself, whatever its page does; the cover goes once `shown` (a script, its value that of its
  // last expression) is true in the page. A page that leaves the question unanswered for 3 s has
  // its web process ended and is loaded afresh (see lock_cover.hpp).
  Builder& cover_on(std::string event, std::string shown);

  // Pressing `accelerator` (gtk_accelerator_parse's form) in a window runs `action` on `lane`,
  // also when the page cannot act on the key; the page still gets it.
  Builder& shortcut(std::string accelerator, CommandLane lane, std::function<void(AppHandle&)> action);

  // Builds and runs the application: opens the display, starts the media listener, creates the
  // windows of the context, calls the setup hook, starts the command lanes, loads the page and
  // runs the main loop. When the window is closed it goes from the screen at once; the command
  // running on each lane finishes, those still queued never start, then the at-exit hook runs and
  // the process ends with code 0: the application handle must outlive the detached threads that
  // may still hold it, so it is never torn down. Returns only on failure, with the framework's
  // error.
  std::expected<void, std::string> run(AppContext context);

 private:
  friend class Runtime;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::vector<std::function<void(ManagedState&)>> registrations_;
  SetupHook setup_;
  SchemeHandler media_;
  InvokeHandler invoke_;
  CommandLaneOf lane_of_;
  std::function<void()> at_exit_;
  struct Cover {
    std::string event;
    std::string shown;
  };
  std::optional<Cover> cover_;
  struct Shortcut {
    std::string accelerator;
    CommandLane lane;
    std::function<void(AppHandle&)> action;
  };
  std::vector<Shortcut> shortcuts_;
};

}  // namespace ferrolanth
