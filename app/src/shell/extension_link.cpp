/*
 * Tracks whether the web view's current web process has the page extension, and sends it files as
 * user messages. attach registers two view signals with the link as their data: a ready message
 * from the page sets the flag, and the end of the web process clears it until the next process
 * sends ready again. hand_over builds one answer message with the id and an optional descriptor,
 * and sends it without waiting for a reply.
 */
#include "shell/extension_link.hpp"

#include <gio/gunixfdlist.h>
#include <webkit2/webkit2.h>

#include "shell/page_extension/messages.hpp"

namespace ferrolanth {

std::unique_ptr<ExtensionLink> ExtensionLink::attach(WebKitWebView* view) {
  std::unique_ptr<ExtensionLink> link(new ExtensionLink(view));
  // Neither handler is disconnected here, so the returned link must stay alive for as long as the
  // view can emit these signals.
  g_signal_connect(view, "user-message-received", G_CALLBACK(on_view_message), link.get());
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), link.get());
  return link;
}

// Returns FALSE for any other message name so that other handlers still get it; TRUE marks the
// ready message as handled.
int ExtensionLink::on_view_message(WebKitWebView*, void* message, void* link) {
  if (g_strcmp0(webkit_user_message_get_name(static_cast<WebKitUserMessage*>(message)),
                page_extension::kReadyMessage) != 0)
    return FALSE;
  static_cast<ExtensionLink*>(link)->ready_ = true;
  return TRUE;
}

void ExtensionLink::on_web_process_terminated(WebKitWebView*, int, void* link) {
  static_cast<ExtensionLink*>(link)->ready_ = false;
}

void ExtensionLink::hand_over(const std::string& id, UniqueFd file) {
  // The handle is an index into the message's descriptor list: 0 is the one descriptor added
  // below, and -1 means no file comes with the id.
  GVariant* parameters = g_variant_new("(sh)", id.c_str(), file.valid() ? 0 : -1);
  WebKitUserMessage* message = nullptr;
  if (file.valid()) {
    // release() ends UniqueFd's ownership, so the descriptor is not closed here once the list has
    // it.
    const int fd = file.release();
    g_autoptr(GUnixFDList) files = g_unix_fd_list_new_from_array(&fd, 1);  // takes the descriptor
    message = webkit_user_message_new_with_fd_list(page_extension::kAnswerMessage, parameters, files);
  } else {
    message = webkit_user_message_new(page_extension::kAnswerMessage, parameters);
  }
  webkit_web_view_send_message_to_page(view_, message, nullptr, nullptr, nullptr);
}

}  // namespace ferrolanth
