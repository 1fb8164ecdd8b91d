/*
 * Takes the page's calls from the "ipc" script message handler and passes them on to the window's
 * host. Each message is first wrapped in a PendingReply around a ScriptMessageReply. Every exit,
 * even an early error, then answers through it. The handler checks that the page is the
 * application's own and that the message has a string command and payload. It then moves the
 * payload on to handle_call. ScriptMessageReply keeps WebKit's reply and the page's JavaScript
 * context, so the answer can be sent after the signal handler has returned.
 */
#include "shell/ipc_bridge.hpp"

#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>

#include "common/wipe.hpp"
#include "shell/main_window.hpp"

namespace ferrolanth {

namespace {

struct ReplyUnref {
  void operator()(WebKitScriptMessageReply* reply) const { webkit_script_message_reply_unref(reply); }
};

// The script message's reply: the reply text becomes a string of the page's script context.
class ScriptMessageReply final : public CallReply {
 public:
  // Both are referenced, so the reply and the context stay valid after the signal handler returns
  // and the answer can come later.
  ScriptMessageReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(share(context)) {}

  void send(std::string text) override {
    // The text is turned into a string value in the page's own context, which the bridge script
    // receives as the call's result.
    const GPtr<JSCValue> value = reply_value(context_.get(), std::move(text));
    webkit_script_message_reply_return_value(reply_.get(), value.get());
  }

 private:
  std::unique_ptr<WebKitScriptMessageReply, ReplyUnref> reply_;
  GPtr<JSCContext> context_;
};

// Gives none when the message is not an object or the property is missing or not a string. A null
// conversion gives an empty string.
std::optional<std::string> string_property(JSCValue* object, const char* name) {
  if (!jsc_value_is_object(object)) return std::nullopt;
  g_autoptr(JSCValue) value = jsc_value_object_get_property(object, name);
  if (!value || !jsc_value_is_string(value)) return std::nullopt;
  g_autofree char* text = jsc_value_to_string(value);
  if (text == nullptr) return std::string();
  // The payload of an unlock holds the password: this copy goes once it is taken.
  std::string out(text);
  // The GLib copy is wiped before g_autofree frees it, so `out` holds the only copy of the text.
  wipe_bytes(text, out.size());
  return out;
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* w = static_cast<MainWindow*>(data);
  // The pending reply is built before any check, so each rejection below still answers the page
  // through it.
  auto pending = std::make_unique<PendingReply>(
      std::make_unique<ScriptMessageReply>(reply, jsc_value_get_context(message)), w->host->answer_extension(*w));
  const char* uri = webkit_web_view_get_uri(w->view);
  // A view with no URI counts as a foreign page.
  if (!uri || !w->host->is_app_uri(uri)) {
    pending->answer(std::unexpected(std::string("calls are accepted only from the application's own page")));
    return TRUE;
  }
  auto command = string_property(message, "cmd");
  auto payload = string_property(message, "payload");
  if (!command || !payload) {
    pending->answer(std::unexpected(std::string("a call needs a command name and its arguments")));
    return TRUE;
  }
  // The payload (an unlock's holds the password) moves on; the dispatcher wipes it once used.
  w->host->handle_call(*w, *command, std::move(*payload), std::move(pending));
  // Whatever the moved-from string may still hold here is also cleared.
  wipe_string(*payload);
  return TRUE;
}

}  // namespace

void connect_ipc_bridge(MainWindow& window) {
  // A null world name registers the handler in the default script world. The detailed signal name
  // below then picks this handler's messages only.
  webkit_user_content_manager_register_script_message_handler_with_reply(window.content.get(), "ipc", nullptr);
  g_signal_connect(window.content.get(), "script-message-with-reply-received::ipc", G_CALLBACK(on_script_message),
                   &window);
}

}  // namespace ferrolanth
