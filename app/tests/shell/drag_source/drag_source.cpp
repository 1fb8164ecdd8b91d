// A drag source for the end-to-end tests: a small window "ferrolanth-drag-source" at the position
// given, whose button drags the files named on the command line (as text/uri-list), as a file
// manager would. xdotool presses on it and releases over the program's window.
//   ferrolanth_drag_source X Y FILE...
#include <gtk/gtk.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::vector<std::string> g_uris;

void on_drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
  std::vector<const char*> uris;
  for (const auto& u : g_uris) uris.push_back(u.c_str());
  uris.push_back(nullptr);
  gtk_selection_data_set_uris(data, const_cast<gchar**>(uris.data()));
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 4) return 2;
  for (int i = 3; i < argc; ++i) {
    g_autofree char* uri = g_filename_to_uri(argv[i], nullptr, nullptr);
    if (uri) g_uris.emplace_back(uri);
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "ferrolanth-drag-source");
  gtk_window_set_default_size(GTK_WINDOW(window), 160, 80);
  gtk_window_move(GTK_WINDOW(window), std::atoi(argv[1]), std::atoi(argv[2]));
  GtkWidget* button = gtk_button_new_with_label("drag me");
  GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(button, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
  g_signal_connect(button, "drag-data-get", G_CALLBACK(on_drag_data_get), nullptr);
  gtk_container_add(GTK_CONTAINER(window), button);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
