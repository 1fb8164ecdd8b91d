/*
 * Hears one key combination on a GTK window. on_shortcut parses the accelerator into a lowercased
 * key and its modifiers. It stores them with the action in a heap Shortcut that the signal
 * connection frees. on_key_press compares every key press of the window against that Shortcut.
 */
#include "shell/shortcut.hpp"

#include <gtk/gtk.h>

namespace ferrolanth {

namespace {

struct Shortcut {
  guint key;
  GdkModifierType modifiers;
  std::function<void()> action;
};

gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
  const auto& s = *static_cast<const Shortcut*>(data);
  // The default mask drops lock modifiers such as Caps Lock, so Caps Lock with Ctrl+Alt+l still
  // matches.
  const auto pressed = static_cast<GdkModifierType>(event->state & gtk_accelerator_get_default_mod_mask());
  if (gdk_keyval_to_lower(event->keyval) == s.key && pressed == s.modifiers) s.action();
  // FALSE passes the key on to the web view.
  return FALSE;
}

}  // namespace

void on_shortcut(GtkWidget* window, const std::string& accelerator, std::function<void()> action) {
  guint key = 0;
  GdkModifierType modifiers{};
  gtk_accelerator_parse(accelerator.c_str(), &key, &modifiers);
  if (key == 0) return;
  g_signal_connect_data(window, "key-press-event", G_CALLBACK(on_key_press),
                        new Shortcut{gdk_keyval_to_lower(key), modifiers, std::move(action)},
                        [](gpointer s, GClosure*) { delete static_cast<Shortcut*>(s); }, GConnectFlags{});
}

}  // namespace ferrolanth
