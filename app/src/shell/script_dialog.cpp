#include "shell/script_dialog.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace ferrolanth {

namespace {

void forget_title(gpointer title, GClosure*) { delete static_cast<std::string*>(title); }

void release_script_dialog(gpointer dialog, GClosure*) {
  webkit_script_dialog_unref(static_cast<WebKitScriptDialog*>(dialog));
}

void on_confirm_response(GtkDialog* box, gint response, gpointer data) {
  auto* dialog = static_cast<WebKitScriptDialog*>(data);
  webkit_script_dialog_confirm_set_confirmed(dialog, response == GTK_RESPONSE_OK);
  webkit_script_dialog_close(dialog);
  // Destroying the box disconnects this handler, which lets go of the script dialog.
  gtk_widget_destroy(GTK_WIDGET(box));
}

gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer data) {
  if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  GtkWindow* parent = gtk_widget_is_toplevel(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
  // GTK_BUTTONS_OK_CANCEL labels its buttons with GTK's own translated "_Cancel" and "_OK".
  GtkWidget* box = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                          GTK_MESSAGE_QUESTION, GTK_BUTTONS_OK_CANCEL, "%s",
                                          webkit_script_dialog_get_message(dialog));
  gtk_window_set_title(GTK_WINDOW(box), static_cast<const std::string*>(data)->c_str());
  // Answered when the box responds; a box destroyed unanswered (its window gone) lets go of the
  // script dialog, which WebKit then closes as declined.
  g_signal_connect_data(box, "response", G_CALLBACK(on_confirm_response), webkit_script_dialog_ref(dialog),
                        release_script_dialog, GConnectFlags(0));
  gtk_widget_show(box);
  return TRUE;
}

}  // namespace

void answer_script_dialogs(WebKitWebView* view, std::string title) {
  g_signal_connect_data(view, "script-dialog", G_CALLBACK(on_script_dialog), new std::string(std::move(title)),
                        forget_title, GConnectFlags(0));
}

}  // namespace ferrolanth
