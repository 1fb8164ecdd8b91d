/*
 * Builds a window's web view, its scripts and settings, and its GTK window. The view's signal
 * handlers and the drop target get the MainWindow's raw address, so they rely on the window record
 * outliving the view. Navigation is held to the host's pages, and each committed load clears the
 * page's event listeners. When a lock cover is configured, the view sits inside its overlay.
 */
#include "shell/main_window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/ipc_bridge.hpp"
#include "shell/view_guards.hpp"

namespace ferrolanth {

namespace {

// Returning TRUE means the decision was made here. FALSE leaves WebKit's default, which lets the
// load proceed.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* w = static_cast<MainWindow*>(data);
  // Requests to open a new window are always refused, whatever their target.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Only navigations are filtered here; response decisions keep their default handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // The window shows the application's page only: links, dropped files and scripts cannot move it
  // elsewhere (external links go to the opener), not even to an empty page, which would leave an
  // open vault behind a window without its lock button.
  if (uri && w->host->is_app_uri(uri)) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // A new document starts without listeners; those of the previous one are gone with it.
  if (event != WEBKIT_LOAD_COMMITTED) return;
  static_cast<MainWindow*>(data)->listeners.clear();
}

// The page's window.close() destroys the GTK window, which in turn ends the main loop through the
// destroy handler below.
void on_view_close(WebKitWebView*, gpointer data) { gtk_widget_destroy(static_cast<MainWindow*>(data)->window); }

}  // namespace

std::unique_ptr<MainWindow> create_main_window(WindowHost& host, const AppContext& context, const WindowData& config,
                                               Grant grant, const WindowSetup& setup) {
  auto w = std::make_unique<MainWindow>();
  w->host = &host;
  w->config = config;
  w->grant = std::move(grant);

  w->content = adopt(webkit_user_content_manager_new());
  // The pattern array points into setup.script_origins and ends with nullptr, as WebKit's allow
  // list requires. It is built once and shared by every script.
  std::vector<const char*> allow;
  for (const std::string& pattern : setup.script_origins) allow.push_back(pattern.c_str());
  allow.push_back(nullptr);
  for (const std::string& source : setup.scripts) {
    // Empty script sources are skipped rather than injected.
    if (source.empty()) continue;
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow.data(), nullptr);
    webkit_user_content_manager_add_script(w->content.get(), script);
    // Only this function's reference is dropped; the content manager keeps the script it was
    // given.
    webkit_user_script_unref(script);
  }
  connect_ipc_bridge(*w);

  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-developer-extras", setup.developer_extras ? TRUE : FALSE, "javascript-can-open-windows-automatically",
      FALSE, "allow-file-access-from-file-urls", FALSE, "allow-universal-access-from-file-urls", FALSE, nullptr);
  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", setup.web_context,
                                         "user-content-manager", w->content.get(), "settings", settings,
                                         "is-controlled-by-automation", setup.automation ? TRUE : FALSE, nullptr));
  // The view keeps its own reference to the settings, so this one can go.
  g_object_unref(settings);
  guard_view(w->view);
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), w.get());
  g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), w.get());
  g_signal_connect(w->view, "close", G_CALLBACK(on_view_close), w.get());
  w->extension = ExtensionLink::attach(w->view);

  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // The title is copied into a std::string so GTK gets a null-terminated string.
  gtk_window_set_title(GTK_WINDOW(w->window), std::string(config.title).c_str());
  gtk_window_set_default_size(GTK_WINDOW(w->window), config.width, config.height);
  // g_bytes_new_static copies nothing, so the icon reads context.window_icon_rgba in place. It
  // expects 32 by 32 RGBA pixels with alpha: 128 bytes a row, 4096 in all.
  g_autoptr(GBytes) icon_bytes = g_bytes_new_static(context.window_icon_rgba.data(), context.window_icon_rgba.size());
  g_autoptr(GdkPixbuf) icon = gdk_pixbuf_new_from_bytes(icon_bytes, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4);
  gtk_window_set_icon(GTK_WINDOW(w->window), icon);
  if (setup.cover_shown) w->cover = LockCover::wrap(w->view, *setup.cover_shown, host.page_url(config));
  // With a cover, the overlay already holds the view, so the overlay goes into the window instead.
  gtk_container_add(GTK_CONTAINER(w->window), w->cover ? w->cover->widget() : GTK_WIDGET(w->view));
  g_signal_connect(w->window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  if (config.drag_drop_enabled) {
    MainWindow* target = w.get();
    // Drop events go to this window's page only, through the host, with the same raw pointer the
    // signals use.
    w->drops = DragDropTarget::attach(GTK_WIDGET(w->view), [target](std::string_view event, std::string payload) {
      target->host->deliver(std::string(event), payload, target);
    });
  }
  return w;
}

}  // namespace ferrolanth
