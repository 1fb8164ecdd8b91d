/*
 * Limits what the web view offers beyond its page. guard_view cuts the context menu down to
 * editing items in text fields and cancels or empties drags. refuse_downloads cancels every
 * download and can append each one's URI to a log file. forget_recent_files turns off GTK's list
 * of recent files. Each handler stays connected for its object's life, and the log path is owned
 * by its connection.
 */
#include "shell/view_guards.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <vector>

namespace ferrolanth {

namespace {

// What WebKit's menu of a text field offers that acts on the field alone.
constexpr std::array kEditingActions = {
    WEBKIT_CONTEXT_MENU_ACTION_CUT,           WEBKIT_CONTEXT_MENU_ACTION_COPY,
    WEBKIT_CONTEXT_MENU_ACTION_PASTE,         WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT,
    WEBKIT_CONTEXT_MENU_ACTION_DELETE,        WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,
    WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS, WEBKIT_CONTEXT_MENU_ACTION_UNICODE,
    WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI,
};

bool is_editing_action(WebKitContextMenuAction action) {
  return std::ranges::find(kEditingActions, action) != kEditingActions.end();
}

// TRUE shows no menu. A text field keeps its editing items; anything over a picture, a video, a
// link or the page itself has no menu at all.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit, gpointer) {
  // A link counts here too: over an image, a video or audio, or a link, there is no menu even when
  // the spot is editable.
  const bool over_media = webkit_hit_test_result_context_is_image(hit) || webkit_hit_test_result_context_is_media(hit) ||
                          webkit_hit_test_result_context_is_link(hit);
  if (over_media || !webkit_hit_test_result_context_is_editable(hit)) return TRUE;
  // Items to drop are gathered first, because removing them while walking the menu's own list
  // would change that list under the loop.
  std::vector<WebKitContextMenuItem*> others;
  for (GList* item = webkit_context_menu_get_items(menu); item != nullptr; item = item->next) {
    auto* entry = static_cast<WebKitContextMenuItem*>(item->data);
    // Separators are dropped as well, so the remaining editing items stand without dividers.
    if (webkit_context_menu_item_is_separator(entry) || !is_editing_action(webkit_context_menu_item_get_stock_action(entry)))
      others.push_back(entry);
  }
  for (WebKitContextMenuItem* entry : others) webkit_context_menu_remove(menu, entry);
  // A field whose menu had no editing items at all would be left empty; TRUE then shows nothing.
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

// Connected after WebKit's handler, so WebKit has started the drag before it is cancelled.
void on_drag_begin(GtkWidget*, GdkDragContext* drag, gpointer) { gtk_drag_cancel(drag); }

// Run after WebKit's own handler: whatever it put in the selection is taken back out.
void on_drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
  gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8, nullptr, -1);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer log) {
  webkit_download_cancel(download);
  // A null log only cancels the download; nothing is recorded.
  if (log == nullptr) return;
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  // The file is opened in append mode for each download and gets one line per download, empty when
  // there is no URI. A file that cannot be opened is skipped without an error.
  std::ofstream(*static_cast<const std::string*>(log), std::ios::app) << (uri ? uri : "") << "\n";
}

}  // namespace

void guard_view(WebKitWebView* view) {
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  g_signal_connect_after(view, "drag-begin", G_CALLBACK(on_drag_begin), nullptr);
  g_signal_connect_after(view, "drag-data-get", G_CALLBACK(on_drag_data_get), nullptr);
}

void refuse_downloads(WebKitWebContext* context, std::optional<std::string> log) {
  // The copied path lives on the heap until the connection is destroyed; with no log, the null
  // pointer is passed and deleting it does nothing.
  g_signal_connect_data(context, "download-started", G_CALLBACK(on_download_started),
                        log ? new std::string(std::move(*log)) : nullptr,
                        [](gpointer text, GClosure*) { delete static_cast<std::string*>(text); }, GConnectFlags{});
}

void forget_recent_files() {
  // This changes the process-wide default settings, so it covers every GTK widget of the program,
  // including file dialogs.
  g_object_set(gtk_settings_get_default(), "gtk-recent-files-enabled", FALSE, nullptr);
}

}  // namespace ferrolanth
