// shell/view_guards.hpp
// The ways out of the window that WebKit offers on its own: its stock context menu (save, copy,
// download or open a picture or video elsewhere), dragging a picture or video out of the view,
// downloads, and the GTK list of recently used files that the file dialogs and drops feed. The
// application's page shows decrypted media; none of these may carry one, or say where the vault
// and its key live.
#pragma once

#include <optional>
#include <string>

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

namespace ferrolanth {

// The view shows no context menu but the editing one of a text field (cut, copy, paste, select
// all, input methods), which acts inside the page only; a drag that starts in the view is cancelled
// and hands no data to any drop target. Connected for the view's life.
void guard_view(WebKitWebView* view);

// Every download that `context` starts (a context menu item, an <a download>, an answer that the
// view cannot show) is cancelled before it has a destination, so it writes nothing anywhere.
// Connected for the context's life. With a `log` (tests under automation only), the address of
// each download is appended to that file, one a line, once it is cancelled.
void refuse_downloads(WebKitWebContext* context, std::optional<std::string> log);

// Turns GTK's recently used files off for the process: the file dialogs and drag and drop then
// record nothing in "recently-used.xbel". Call after gtk_init.
void forget_recent_files();

}  // namespace ferrolanth
