// shell/main_window.hpp
// One window of the application with its web view: the GTK window, the view with its settings,
// scripts and IPC handler, what the view may navigate to, and the view's signals. What a window
// needs of the application it asks of its WindowHost.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/answer_delivery.hpp"
#include "shell/capability.hpp"
#include "shell/context.hpp"
#include "shell/dnd.hpp"
#include "shell/extension_link.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/ipc_protocol.hpp"
#include "shell/lock_cover.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace ferrolanth {

struct MainWindow;

// What a window asks of the application. Called on the GTK thread only.
class WindowHost {
 public:
  // Whether `uri` is a page of the application, where calls come from and the view may go.
  virtual bool is_app_uri(std::string_view uri) const = 0;
  // The extension that takes the large answers of the window's calls, or none.
  virtual AnswerPusher* answer_extension(const MainWindow& window) = 0;
  // Takes a call of the window's page, which came from the application's own page; answers it
  // through `pending`, now or later.
  virtual void handle_call(MainWindow& window, const std::string& command, std::string payload,
                           std::unique_ptr<PendingReply> pending) = 0;
  // Where the window's page is loaded.
  virtual std::string page_url(const WindowData& config) const = 0;
  // Hands an event to the listeners of one window's page.
  virtual void deliver(const std::string& name, const std::string& payload, MainWindow* only) = 0;

 protected:
  ~WindowHost() = default;
};

// What the windows of one application share: the web context, whether a WebDriver controls them,
// and the page scripts injected at document start into pages of `script_origins` (URL patterns).
struct WindowSetup {
  WebKitWebContext* web_context = nullptr;
  bool automation = false;
  bool developer_extras = false;
  std::vector<std::string> scripts;
  std::vector<std::string> script_origins;
  // When set, the view lies under a LockCover that asks the page this (lock_cover.hpp).
  std::optional<std::string> cover_shown;
};

// The window "main" or another configured one. Lives, with its view, until the process ends; used
// on the GTK thread only.
struct MainWindow {
  WindowHost* host = nullptr;
  WindowData config;
  Grant grant;
  GtkWidget* window = nullptr;  // owned by GTK's list of toplevels
  WebKitWebView* view = nullptr;
  GPtr<WebKitUserContentManager> content;
  EventListeners listeners;
  std::unique_ptr<DragDropTarget> drops;
  std::unique_ptr<ExtensionLink> extension;
  std::unique_ptr<LockCover> cover;  // none without WindowSetup::cover_shown
};

// Creates the window and its view (not shown, nothing loaded) for `config` with its resolved
// `grant`. Closing the window ends the main loop.
std::unique_ptr<MainWindow> create_main_window(WindowHost& host, const AppContext& context, const WindowData& config,
                                               Grant grant, const WindowSetup& setup);

}  // namespace ferrolanth
