// shell/ipc_bridge.hpp
// The IPC bridge of one window: the page's calls arrive as script messages with a reply on the
// "ipc" handler (scripts/bridge.js sends them), are checked, and go to the window's host with a
// PendingReply whose reply is WebKit's.
#pragma once

namespace ferrolanth {

struct MainWindow;

// Registers the "ipc" handler on the window's content manager and takes its messages, on the GTK
// thread. A call from a page that is not the application's own, or without a command name and its
// arguments, is answered with an error at once; any other goes to `window.host->handle_call`. The
// window must outlive its content manager's signals, as it does (both last until the process ends).
void connect_ipc_bridge(MainWindow& window);

}  // namespace ferrolanth
