// The native-dialog plugin: file and folder choice, save choice and message boxes, shown modal to
// the calling window. Each call is answered when its dialog closes.
#include <gtk/gtk.h>

#include <cctype>
#include <cstdlib>

#include "shell/dialog_request.hpp"
#include "shell/framework.hpp"
#include "shell/gobject_ptr.hpp"

namespace ferrolanth {

namespace {

// "*.jpg" matching any letter case: GTK's patterns are case-sensitive.
std::string case_insensitive_pattern(std::string_view extension) {
  // Each letter becomes a bracket holding both cases, and each glob metacharacter a one-character
  // bracket. So "JpG" gives "*.[jJ][pP][gG]", "a*b" gives "*.[aA][*][bB]", and an empty extension
  // gives "*.".
  std::string pattern = "*.";
  for (char c : extension) {
    if (std::isalpha(static_cast<unsigned char>(c))) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      pattern += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      pattern += '[';
      pattern += c;
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

// Allocated on the heap in show_chooser and owned by nobody until the response handler takes it
// back into a unique_ptr.
struct ChooserCall {
  GPtr<GtkFileChooserNative> dialog;
  Responder responder;
  bool save = false;
  bool multiple = false;
};

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Takes back the ChooserCall allocated in show_chooser, so it is freed when this handler
  // returns.
  std::unique_ptr<ChooserCall> call(static_cast<ChooserCall*>(data));
  std::vector<std::string> paths;
  // Any response other than accept, such as cancel or closing the dialog, leaves paths empty,
  // which both answers turn into null.
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* f = files; f; f = f->next) paths.emplace_back(static_cast<char*>(f->data));
    g_slist_free_full(files, g_free);
  }
  // A save dialog answers only its first path. An open dialog hands the whole list, together with
  // the multiple flag, to open_dialog_answer.
  if (call->save)
    call->responder.respond(save_dialog_answer(paths.empty() ? std::nullopt : std::optional<std::string>(paths.front())));
  else
    call->responder.respond(open_dialog_answer(paths, call->multiple));
  // The dialog is destroyed after the answer is sent. `call` still holds the dialog here and
  // releases it when the handler returns.
  gtk_native_dialog_destroy(dialog);
}

void show_chooser(PluginCall& call, const FileDialogOptions& options, bool save, Responder& responder) {
  // Save takes precedence over directory: a save request with directory set still opens a save
  // chooser.
  const GtkFileChooserAction action = save                ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                          : GTK_FILE_CHOOSER_ACTION_OPEN;
  // A null title leaves the default to GTK, and the two null button labels take GTK's defaults.
  // The calling window becomes the dialog's parent.
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(options.title ? options.title->c_str() : nullptr,
                                                             call.window, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  // Multiple selection is offered only for open dialogs, even when a save request sets multiple.
  gtk_file_chooser_set_select_multiple(chooser, !save && options.multiple);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, save);
  for (const DialogFilter& f : options.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    // Each extension becomes a case-insensitive glob, so a filter with several extensions matches
    // any of them.
    for (const std::string& ext : f.extensions) gtk_file_filter_add_pattern(filter, case_insensitive_pattern(ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
  if (options.default_path) {
    // The error code keeps is_directory from throwing: a missing or unreadable path counts as not
    // a directory and takes the file branch.
    std::error_code ec;
    const std::filesystem::path p(*options.default_path);
    if (std::filesystem::is_directory(p, ec)) {
      gtk_file_chooser_set_current_folder(chooser, p.c_str());
    } else {
      // For a file path the chooser opens in its parent folder. A save dialog pre-fills only the
      // file name, while an open dialog preselects the file itself. E.g. "/tmp/a.txt" opens /tmp
      // with "a.txt" typed in when saving. A bare name such as "a.txt" has no parent, so only the
      // name is set.
      if (p.has_parent_path()) gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
      if (save) gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
      else gtk_file_chooser_set_filename(chooser, p.c_str());
    }
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  // The responder is moved into the heap call, leaving the caller's responder moved-from. The
  // response handler takes this allocation back and answers through it.
  auto* pending = new ChooserCall{adopt(dialog), std::move(responder), save, options.multiple};
  g_signal_connect(dialog, "response", G_CALLBACK(on_chooser_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// Takes back the Responder allocated in show_message and destroys the dialog before answering. Any
// response, including closing the box, answers null.
void on_message_response(GtkDialog* dialog, gint, gpointer data) {
  std::unique_ptr<Responder> responder(static_cast<Responder*>(data));
  gtk_widget_destroy(GTK_WIDGET(dialog));
  responder->respond("null");
}

void show_message(PluginCall& call, const MessageOptions& options, Responder& responder) {
  // Any kind other than "warning" or "error", including "info" and unknown texts, shows an
  // information box.
  const GtkMessageType type = options.kind == "warning" ? GTK_MESSAGE_WARNING
                              : options.kind == "error" ? GTK_MESSAGE_ERROR
                                                        : GTK_MESSAGE_INFO;
  // The message goes through "%s" so that percent signs in it are shown as written, not read as
  // format directives.
  GtkWidget* dialog = gtk_message_dialog_new(call.window, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                                             GTK_BUTTONS_OK, "%s", options.message.c_str());
  if (options.title) gtk_window_set_title(GTK_WINDOW(dialog), options.title->c_str());
  // The responder moves to the heap, and on_message_response takes it back when the box closes.
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), new Responder(std::move(responder)));
  gtk_widget_show(dialog);
}

class DialogPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "dialog"; }

  bool handle(PluginCall& call, const std::string& command, const std::string& payload,
              Responder& responder) override {
    // Returning false leaves other commands to other handlers. Every handled path answers exactly
    // once, either here or when the dialog closes.
    if (command != "open" && command != "save" && command != "message") return false;
    const std::string full = "plugin:dialog|" + command;
    if (command == "message") {
      auto options = parse_message_options(payload);
      if (!options) return responder.respond(std::unexpected(options.error())), true;
      if (answered_by_stand_in(call, responder)) return true;
      show_message(call, *options, responder);
      return true;
    }
    // open and save share one parser. `full` names the command in its error texts.
    auto options = parse_file_dialog_options(full, payload);
    if (!options) return responder.respond(std::unexpected(options.error())), true;
    if (answered_by_stand_in(call, responder)) return true;
    show_chooser(call, *options, command == "save", responder);
    return true;
  }

 private:
  // Under automation only, the next line of the stand-in's file answers in place of a dialog.
  static bool answered_by_stand_in(PluginCall& call, Responder& responder) {
    // Outside automation the variable is ignored. An unset or empty variable also shows the real
    // dialog.
    if (!call.automation) return false;
    const char* file = std::getenv(kDialogAnswersVariable);
    if (!file || !*file) return false;
    auto answer = take_stand_in_answer(file);
    if (!answer) {
      responder.respond(std::unexpected(answer.error()));
      return true;
    }
    // With no answer left, because the file is missing or holds only blank lines, the real dialog
    // is shown.
    if (!answer->has_value()) return false;
    responder.respond(**answer);
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> dialog_plugin() { return std::make_unique<DialogPlugin>(); }

}  // namespace ferrolanth
