// shell/extension_link.hpp
// The program's side of the web process extension (page_extension/) for one web view: whether the
// view's current web process has the extension, and the hand-over of answers to it.
#pragma once

#include <memory>
#include <string>

#include "shell/answer_delivery.hpp"

typedef struct _WebKitWebView WebKitWebView;

namespace ferrolanth {

// GTK thread only. The view must outlive the link.
class ExtensionLink final : public AnswerPusher {
 public:
  // Listens to `view`: its web process says when a page has the extension, and a new web process
  // (after the last one ended) says it again.
  static std::unique_ptr<ExtensionLink> attach(WebKitWebView* view);
  ExtensionLink(const ExtensionLink&) = delete;
  ExtensionLink& operator=(const ExtensionLink&) = delete;

  // The view's page has the extension that takes answers: it said so.
  bool ready() const { return ready_; }

  // Sends the file to the extension with a user message; the file is in memory only and goes once
  // both sides have closed it. Messages keep their order on the one channel to the web process,
  // also with the call replies: a value sent before its reply is there when the bridge reads the
  // reply.
  void hand_over(const std::string& id, UniqueFd file) override;

 private:
  explicit ExtensionLink(WebKitWebView* view) : view_(view) {}
  static int on_view_message(WebKitWebView*, void* message, void* link);
  static void on_web_process_terminated(WebKitWebView*, int reason, void* link);

  WebKitWebView* view_;
  bool ready_ = false;
};

}  // namespace ferrolanth
