/*
 * Connects four drag signals of a GTK widget to one shared State and turns an external file drag
 * into enter, over, drop and leave events for the sink. The first motion requests the uri list,
 * and its arrival sends enter; later motions send over only after enter has gone out. A drop
 * requests the data again, and its arrival sends drop. A leave is deferred to an idle callback, so
 * the leave GTK sends just before a drop never reaches the page.
 */
#include "shell/dnd.hpp"

#include <gtk/gtk.h>

#include <vector>

#include "shell/drag_drop.hpp"

namespace ferrolanth {

// Shared by raw pointer with every signal handler and the idle callback. It is owned by the
// DragDropTarget, so it lives exactly as long as the target.
struct DragDropTarget::State {
  GtkWidget* view = nullptr;
  Sink sink;
  std::vector<gulong> handlers;
  // The id of the pending idle leave check, or 0 when none is pending.
  guint leave_source = 0;
  bool inside = false;         // an external file drag is over the view
  bool enter_pending = false;  // its paths have been asked for and the enter event waits for them
  bool dropping = false;       // the drop's paths have been asked for
  // The last pointer position, reported in the enter and drop payloads.
  double x = 0, y = 0;

  void reset() {
    inside = enter_pending = dropping = false;
  }
};

namespace {

using State = DragDropTarget::State;

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

// Only drags from other programs that carry files are ours; drags inside the page stay the web
// view's.
bool is_external_file_drag(GdkDragContext* context) {
  // A source widget exists only for drags started in this process, so those are left to the web
  // view.
  if (gtk_drag_get_source_widget(context)) return false;
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next)
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list_atom()) return true;
  return false;
}

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto* s = static_cast<State*>(data);
  // Returning FALSE for other drags lets the web view's own handlers see them.
  if (!is_external_file_drag(context)) return FALSE;
  s->x = x;
  s->y = y;
  if (!s->inside) {
    s->inside = true;
    s->enter_pending = true;
    // The enter event waits for the requested data; on_data_received sends it.
    gtk_drag_get_data(widget, context, uri_list_atom(), time);
  } else if (!s->enter_pending) {
    // Motions between the request and the data's arrival send nothing, so over never comes before
    // enter.
    s->sink(kDragOverEvent, drag_position_payload(x, y));
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto* s = static_cast<State*>(data);
  if (!is_external_file_drag(context)) return FALSE;
  s->x = x;
  s->y = y;
  // Set before the data request, so its arrival is taken as the drop and any pending idle leave
  // check sends nothing.
  s->dropping = true;
  gtk_drag_get_data(widget, context, uri_list_atom(), time);
  return TRUE;
}

void on_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
                      guint time, gpointer data) {
  auto* s = static_cast<State*>(data);
  // Data that none of these requests asked for, such as a drag inside the page, goes on to the web
  // view untouched.
  if (!s->enter_pending && !s->dropping) return;
  // Stopping the emission keeps the web view from treating the files as its own drop and
  // navigating to one.
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  std::vector<std::string> paths;
  const guchar* bytes = gtk_selection_data_get_data(selection);
  const gint length = gtk_selection_data_get_length(selection);
  // An empty or missing selection gives an empty path list, which is still reported.
  if (bytes && length > 0)
    paths = paths_of_uri_list(std::string_view(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length)));
  if (s->dropping) {
    // The drop is finished as successful without deleting the source. The state is reset before
    // the sink is called.
    gtk_drag_finish(context, TRUE, FALSE, time);
    s->reset();
    s->sink(kDragDropEvent, drag_paths_payload(paths, s->x, s->y));
  } else {
    s->enter_pending = false;
    s->sink(kDragEnterEvent, drag_paths_payload(paths, s->x, s->y));
  }
}

gboolean emit_leave_unless_dropped(gpointer data) {
  auto* s = static_cast<State*>(data);
  // Cleared first, because returning G_SOURCE_REMOVE ends this idle source.
  s->leave_source = 0;
  // A drop in the same dispatch set dropping, so this leave is swallowed; otherwise the drag has
  // really left.
  if (s->inside && !s->dropping) {
    s->reset();
    s->sink(kDragLeaveEvent, "null");
  }
  return G_SOURCE_REMOVE;
}

void on_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
  auto* s = static_cast<State*>(data);
  // A leave for a drag that never entered is left to the web view.
  if (!s->inside) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  // GTK sends a leave right before every drop, in the same dispatch: decide once it has passed.
  if (!s->leave_source) s->leave_source = g_idle_add(emit_leave_unless_dropped, s);
}

}  // namespace

DragDropTarget::DragDropTarget(std::unique_ptr<State> state) : state_(std::move(state)) {}

std::unique_ptr<DragDropTarget> DragDropTarget::attach(GtkWidget* view, Sink sink) {
  auto state = std::make_unique<State>();
  state->view = view;
  state->sink = std::move(sink);
  State* s = state.get();
  s->handlers = {
      g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), s),
      g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), s),
      g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data_received), s),
      g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), s),
  };
  // The view may go first: the weak pointer then turns to null and nothing is disconnected.
  g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&s->view));
  return std::unique_ptr<DragDropTarget>(new DragDropTarget(std::move(state)));
}

DragDropTarget::~DragDropTarget() {
  // A pending idle callback is removed first, since it would otherwise run on the freed State.
  if (state_->leave_source) g_source_remove(state_->leave_source);
  // The view is null when the widget was destroyed first and the weak pointer cleared it.
  if (!state_->view) return;
  for (gulong id : state_->handlers) g_signal_handler_disconnect(state_->view, id);
  g_object_remove_weak_pointer(G_OBJECT(state_->view), reinterpret_cast<gpointer*>(&state_->view));
}

}  // namespace ferrolanth
