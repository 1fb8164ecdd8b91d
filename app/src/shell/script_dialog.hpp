// shell/script_dialog.hpp
// The page's confirmation box (window.confirm) as a dialog of the program's own: a GTK message
// dialog modal to the web view's window, titled with the product's name, showing the page's message
// as it stands, with GTK's own "Cancel" and "OK" buttons in the user's language (GTK's
// translations). The page waits for the answer as it does for WebKit's own box: OK confirms,
// Cancel, Escape or closing the dialog declines. The other script dialogs (alert, prompt, leaving
// the page) are left to WebKit.
#pragma once

#include <string>

typedef struct _WebKitWebView WebKitWebView;

namespace ferrolanth {

// Answers the confirmation boxes of `view` from now on, for the view's life, with dialogs titled
// `title`. GTK thread only.
void answer_script_dialogs(WebKitWebView* view, std::string title);

}  // namespace ferrolanth
