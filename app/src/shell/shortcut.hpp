// shell/shortcut.hpp
// A key combination that the window itself hears, whatever its page does: the web view hands its
// keys to a web process, which may be too busy (or hung) to act on them.
#pragma once

#include <functional>
#include <string>

typedef struct _GtkWidget GtkWidget;

namespace ferrolanth {

// Calls `action` on the GTK thread each time `accelerator` (in gtk_accelerator_parse's form, such
// as "<Control><Alt>l"; the letter's case does not matter) is pressed in `window`, before the window
// hands the key on to the web view, which still gets it. An accelerator that does not parse is
// never heard. Connected for the window's life.
void on_shortcut(GtkWidget* window, const std::string& accelerator, std::function<void()> action);

}  // namespace ferrolanth
