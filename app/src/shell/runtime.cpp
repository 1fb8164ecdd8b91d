// The running application: GTK main loop, the window "main" with its web view, the page's scheme,
// the IPC bridge, event delivery, the media listener and WebDriver automation.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <memory>
#include <optional>

#include <gio/gunixfdlist.h>

#include "common/posix_file.hpp"
#include "common/thread_bound.hpp"
#include "common/wipe.hpp"
#include "lib/command_lanes.hpp"
#include "lib/setup.hpp"
#include "shell/answer_store.hpp"
#include "shell/dnd.hpp"
#include "shell/framework.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/ipc_protocol.hpp"
#include "shell/media_server.hpp"
#include "shell/page_extension/messages.hpp"
#include "shell/page_protocol.hpp"
#include "shell/render_device.hpp"

namespace ferrolanth {

using Json = nlohmann::json;

namespace {

// Long enough for a page busy drawing to come to its read, short enough that an answer nobody
// reads does not linger.
constexpr auto kHeldAnswerLifetime = std::chrono::seconds(30);

struct ReplyUnref {
  void operator()(WebKitScriptMessageReply* reply) const { webkit_script_message_reply_unref(reply); }
};

// Where the large answers of a window's calls go: handed to its page by the web process's extension
// when the page has it (push_to), else held for the page to read through its scheme. Without a
// store (a page of the development server, which has neither) every answer goes in the reply.
struct AnswerHold {
  AnswerStore* store = nullptr;
  AnswerStore::Owner view = nullptr;
  WebKitWebView* push_to = nullptr;
};

// When set (to anything), the window runs without the web process's extension: large answers then
// reach the page through its scheme.
constexpr const char* kNoExtensionVariable = "FERROLANTH_NO_PAGE_EXTENSION";

// Runs `work` on the GTK thread, from its main loop: always later, never inline, whichever thread
// posts (g_main_context_invoke would run it on a caller that can acquire the context, as any
// thread can once the loop has ended). Work posted after the loop ended never runs.
void post_to_main_loop(std::move_only_function<void()> work) {
  using Work = std::move_only_function<void()>;
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer p) -> gboolean {
        (*static_cast<Work*>(p))();
        return G_SOURCE_REMOVE;
      },
      new Work(std::move(work)), [](gpointer p) { delete static_cast<Work*>(p); });
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

// The sealed memory file holding an answer's text (ASCII JSON) for the page's extension, or no
// file when it cannot be made.
UniqueFd answer_file(std::string_view text) {
  auto file = sealed_memory_file("ferrolanth-answer", text);
  return file ? std::move(*file) : UniqueFd();
}

// Hands the memory file of an answer's text (or of one of its parts) to the page's extension under
// `id`; without a file, the extension tells the page that the answer could not be read. The file
// is in memory only and goes once both sides have closed it. Messages keep their order on the one
// channel to the web process, also with the call replies: a value sent before its reply is there
// when the bridge reads the reply.
void send_answer(WebKitWebView* view, const std::string& id, UniqueFd file) {
  GVariant* parameters = g_variant_new("(sh)", id.c_str(), file.valid() ? 0 : -1);
  WebKitUserMessage* message = nullptr;
  if (file.valid()) {
    const int fd = file.release();
    g_autoptr(GUnixFDList) files = g_unix_fd_list_new_from_array(&fd, 1);  // takes the descriptor
    message = webkit_user_message_new_with_fd_list(page_extension::kAnswerMessage, parameters, files);
  } else {
    message = webkit_user_message_new(page_extension::kAnswerMessage, parameters);
  }
  webkit_web_view_send_message_to_page(view, message, nullptr, nullptr, nullptr);
}

// The parts of one call's answer handed to the page ahead of its reply: the id they go under and
// how many went. Counted on the command's thread, read on the GTK thread once the answer is there.
struct SentParts {
  const std::string id = new_answer_id();
  std::atomic<std::size_t> count{0};
};

// One page call waiting for its answer. It answers once; a call dropped unanswered (a responder
// destroyed without answering) is answered with an error rather than left pending forever. It
// holds WebKit objects: it is answered and destroyed on the GTK thread only (a call answered from
// another thread reaches it through a ThreadBound).
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context, AnswerHold hold)
      : reply_(webkit_script_message_reply_ref(reply)), context_(share(context)), hold_(hold) {}
  ~PendingReply() {
    if (!answered_) answer(std::unexpected(std::string("the call ended without an answer")));
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // Where the call's answer may go ahead in parts, straight to the page's extension: none when the
  // page has no extension. Asked on the GTK thread before the call runs; the parts' memory files
  // are made on the command's thread, and only their messages go from the GTK thread, in order and
  // before the reply.
  AnswerParts answer_parts() {
    if (!hold_.push_to) return {};
    parts_ = std::make_shared<SentParts>();
    return [parts = parts_, view = hold_.push_to](std::string text) {
      UniqueFd file = answer_file(ascii_json(std::move(text)));
      parts->count.fetch_add(1);
      post_to_main_loop([view, id = parts->id, file = std::move(file)]() mutable {
        send_answer(view, id, std::move(file));
      });
    };
  }

  void answer(CommandOutcome outcome, ValueCheck check = ValueCheck::parse) {
    if (std::exchange(answered_, true)) return;
    const bool large = hold_.store && is_held_value(outcome, check);
    std::string reply = parts_ && parts_->count.load() > 0 ? finish_parts(std::move(outcome))
                        : large                           ? hand_over(std::move(*outcome))
                                                          : reply_json(std::move(outcome), check);
    const GPtr<JSCValue> value = reply_value(context_.get(), std::move(reply));
    webkit_script_message_reply_return_value(reply_.get(), value.get());
  }

 private:
  // Keeps the value for the page, which reads it through its scheme, and answers the reply that
  // names it. Unread, it is forgotten once its lifetime ends. Held in ASCII, it decodes into a
  // string of one byte per character, which the page parses faster.
  std::string hold(std::string text) {
    std::string id = hold_.store->keep(hold_.view, std::move(text), AnswerStore::Clock::now());
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(hold_.store->lifetime()).count();
    g_timeout_add_seconds_full(
        G_PRIORITY_LOW, static_cast<guint>(seconds),
        [](gpointer store) {
          static_cast<AnswerStore*>(store)->forget_expired(AnswerStore::Clock::now());
          return G_SOURCE_REMOVE;
        },
        hold_.store, nullptr);
    return held_answer_reply(id);
  }

  // A large value goes to the page beside the reply when the page's extension is there and the
  // value's memory file can be made, else it is held for the page to read. In ASCII either way: the
  // page decodes it into strings of one byte per character, which it parses faster.
  std::string hand_over(std::string value) {
    std::string text = ascii_json(std::move(value));
    if (hold_.push_to) {
      if (UniqueFd file = answer_file(text); file.valid()) return push(std::move(file));
    }
    return hold(std::move(text));
  }

  // Sends the memory file of the value to the page's extension under a new id and answers the
  // reply that names it.
  std::string push(UniqueFd file) {
    std::string id = new_answer_id();
    send_answer(hold_.push_to, id, std::move(file));
    return pushed_answer_reply(id);
  }

  // The reply of a call that sent parts ahead: its answer's array goes as the last part, or its
  // error drops the parts.
  std::string finish_parts(CommandOutcome outcome) {
    if (!outcome) return dropped_parts_reply(outcome.error(), parts_->id);
    send_answer(hold_.push_to, parts_->id, answer_file(ascii_json(std::move(*outcome))));
    return pushed_answer_reply(parts_->id, parts_->count.load() + 1);
  }

  std::unique_ptr<WebKitScriptMessageReply, ReplyUnref> reply_;
  GPtr<JSCContext> context_;
  AnswerHold hold_;
  std::shared_ptr<SentParts> parts_;
  bool answered_ = false;
};

std::optional<std::string> string_property(JSCValue* object, const char* name) {
  if (!jsc_value_is_object(object)) return std::nullopt;
  g_autoptr(JSCValue) value = jsc_value_object_get_property(object, name);
  if (!value || !jsc_value_is_string(value)) return std::nullopt;
  g_autofree char* text = jsc_value_to_string(value);
  if (text == nullptr) return std::string();
  // The payload of an unlock holds the password: this copy goes once it is taken.
  std::string out(text);
  wipe_bytes(text, out.size());
  return out;
}

// Event names as the framework accepts them: letters, digits and - / : _.
bool is_event_name(std::string_view name) { return is_window_label(name); }

}  // namespace

class Runtime;

// One window of the application with its web view.
struct MainWindow {
  Runtime* runtime = nullptr;
  WindowData config;
  Grant grant;
  GtkWidget* window = nullptr;  // owned by GTK's list of toplevels
  WebKitWebView* view = nullptr;
  GPtr<WebKitUserContentManager> content;
  EventListeners listeners;
  std::unique_ptr<DragDropTarget> drops;
  // The page's web process has the extension that hands it large answers: it said so.
  bool extension_ready = false;
};

class Runtime final : public App {
 public:
  Runtime(Builder& builder, AppContext context) : builder_(builder), context_(std::move(context)) {}

  std::optional<std::filesystem::path> resource_dir() const override { return resource_dir_; }
  const AppContext& context() const override { return context_; }

  bool emit(std::string_view name, std::string_view payload_json) override {
    if (!is_event_name(name) || !event_script(name, payload_json, {}).has_value()) return false;
    if (builder_.drop_answers_event_ && name == *builder_.drop_answers_event_) answers_.clear();
    post_to_main_loop([this, name = std::string(name), payload = std::string(payload_json)] { deliver(name, payload); });
    return true;
  }

  std::expected<void, std::string> start();
  [[noreturn]] void run_loop();

  // Main thread: hands the event to the listeners of every window, or of one.
  void deliver(const std::string& name, const std::string& payload, MainWindow* only = nullptr) {
    for (auto& w : windows_) {
      if (only && w.get() != only) continue;
      auto ids = w->listeners.ids_for(name);
      if (ids.empty()) continue;
      if (auto script = event_script(name, payload, ids))
        webkit_web_view_evaluate_javascript(w->view, script->c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
  }

  void handle_call(MainWindow& w, const std::string& command, std::string payload,
                   std::unique_ptr<PendingReply> pending);
  bool is_app_uri(std::string_view uri) const;
  void serve_page(WebKitURISchemeRequest* request);
  AnswerHold answer_hold(const MainWindow& w) {
    if (context_.dev_url) return AnswerHold{};
    return AnswerHold{&answers_, w.view, w.extension_ready ? w.view : nullptr};
  }
  // A page that goes (reload, navigation) takes the answers held for it along.
  void forget_answers_of(const MainWindow& w) { answers_.forget_owner(w.view); }
  WebKitWebView* main_view() const { return windows_.empty() ? nullptr : windows_.front()->view; }

 private:
  void handle_core_call(MainWindow& w, const PluginCommand& pc, const std::string& payload, PendingReply& pending);
  void handle_command(const std::string& command, std::string payload, std::unique_ptr<PendingReply> pending);
  std::expected<void, std::string> create_window(const WindowData& config);
  std::string page_url(const WindowData& config) const;

  Builder& builder_;
  AppContext context_;
  std::optional<std::filesystem::path> resource_dir_;
  bool automation_ = false;
  std::unique_ptr<MediaServer> media_;
  // The program's commands run here, off the GTK thread; made once the setup hook has run.
  std::optional<CommandLanes> lanes_;
  GPtr<WebKitWebContext> web_context_;
  std::vector<std::unique_ptr<MainWindow>> windows_;
  AnswerStore answers_{kHeldAnswerLifetime};
};

namespace {

void on_page_request(WebKitURISchemeRequest* request, gpointer data) { static_cast<Runtime*>(data)->serve_page(request); }

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* w = static_cast<MainWindow*>(data);
  auto pending = std::make_unique<PendingReply>(reply, jsc_value_get_context(message), w->runtime->answer_hold(*w));
  const char* uri = webkit_web_view_get_uri(w->view);
  if (!uri || !w->runtime->is_app_uri(uri)) {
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
  w->runtime->handle_call(*w, *command, std::move(*payload), std::move(pending));
  wipe_string(*payload);
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* w = static_cast<MainWindow*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // The window shows the application's page only: links, dropped files and scripts cannot move it
  // elsewhere (external links go to the opener).
  if (uri && (w->runtime->is_app_uri(uri) || std::string_view(uri) == "about:blank")) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // A new document starts without listeners or held answers; those of the previous one are gone
  // with it.
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* w = static_cast<MainWindow*>(data);
  w->listeners.clear();
  w->runtime->forget_answers_of(*w);
}

gboolean on_view_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  if (g_strcmp0(webkit_user_message_get_name(message), page_extension::kReadyMessage) != 0) return FALSE;
  static_cast<MainWindow*>(data)->extension_ready = true;
  return TRUE;
}

// A new web process says again whether it has the extension.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  static_cast<MainWindow*>(data)->extension_ready = false;
}

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<Runtime*>(data)->main_view();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* runtime = static_cast<Runtime*>(data);
  const SemVer& v = runtime->context().version;
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, runtime->context().product_name.c_str());
  webkit_application_info_set_version(info, static_cast<guint64>(v.major), static_cast<guint64>(v.minor),
                                      static_cast<guint64>(v.patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), runtime);
}

void on_view_close(WebKitWebView*, gpointer data) { gtk_widget_destroy(static_cast<MainWindow*>(data)->window); }

}  // namespace

bool Runtime::is_app_uri(std::string_view uri) const {
  if (uri.starts_with(std::string(kPageOrigin) + "/")) return true;
  if (context_.dev_url) {
    std::string_view dev = *context_.dev_url;
    if (dev.ends_with('/')) dev.remove_suffix(1);
    return uri.starts_with(std::string(dev) + "/") || uri == dev;
  }
  return false;
}

std::string Runtime::page_url(const WindowData& config) const {
  if (context_.dev_url) return *context_.dev_url;
  return std::string(kPageOrigin) + "/" + std::string(config.url);
}

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

void finish_scheme_request(WebKitURISchemeRequest* request, int status, std::string_view mime, GBytes* body,
                           const Headers& extra) {
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(body);
  g_autoptr(WebKitURISchemeResponse) response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, std::string(mime).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", std::string(mime).c_str());
  for (const auto& [name, value] : extra) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
}

// The bytes of `text`, which the GBytes takes over: tens of megabytes of an answer are not copied.
GBytes* bytes_taking(std::string text) {
  auto owned = std::make_unique<std::string>(std::move(text));
  const std::string& held = *owned;
  return g_bytes_new_with_free_func(
      held.data(), held.size(), [](gpointer string) { delete static_cast<std::string*>(string); }, owned.release());
}

}  // namespace

void Runtime::serve_page(WebKitURISchemeRequest* request) {
  g_autoptr(GUri) uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
  const char* host = uri ? g_uri_get_host(uri) : nullptr;
  const char* path = uri ? g_uri_get_path(uri) : "";
  const bool local = host && std::string_view(host) == "localhost";
  if (auto id = local ? answer_id_of_path(path) : std::nullopt) {
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    const char* view_uri = view ? webkit_web_view_get_uri(view) : nullptr;
    SoupMessageHeaders* sent = webkit_uri_scheme_request_get_http_headers(request);
    const char* origin = sent ? soup_message_headers_get_one(sent, "Origin") : nullptr;
    AnswerResponse answer = serve_answer_request(
        answers_,
        {view, view_uri && std::string_view(view_uri).starts_with(std::string(kPageOrigin) + "/"),
         origin ? std::optional<std::string_view>(origin) : std::nullopt, *id},
        kPageOrigin, AnswerStore::Clock::now());
    // Read once and never again: nothing may keep it, in memory or on disk.
    g_autoptr(GBytes) body = bytes_taking(std::move(answer.body));
    return finish_scheme_request(request, answer.status, answer.status == 200 ? "application/json" : "text/plain",
                                 body, {{"Cache-Control", "no-store"}});
  }
  PageResponse page =
      local ? serve_page_request(context_, path, media_->origin()) : PageResponse{404, "text/plain", "not found", {}};
  g_autoptr(GBytes) body = g_bytes_new_static(page.body.data(), page.body.size());
  finish_scheme_request(request, page.status, page.mime, body, page.headers);
}

void Runtime::handle_call(MainWindow& w, const std::string& command, std::string payload,
                          std::unique_ptr<PendingReply> pending) {
  auto pc = parse_plugin_command(command);
  if (!pc) return handle_command(command, std::move(payload), std::move(pending));
  // Plugin commands and the framework's own run here, on the GTK thread: they use the window.
  if (auto allowed = check_plugin_command(w.grant, *pc); !allowed) return pending->answer(std::unexpected(allowed.error()));
  if (pc->plugin == "event" || pc->plugin == "app") return handle_core_call(w, *pc, payload, *pending);
  for (auto& plugin : builder_.plugins_) {
    if (plugin->name() != pc->plugin) continue;
    PluginCall call{*this, GTK_WINDOW(w.window), w.grant, automation_};
    Responder responder([shared = std::shared_ptr<PendingReply>(std::move(pending))](CommandOutcome outcome) {
      shared->answer(std::move(outcome));
    });
    if (plugin->handle(call, pc->command, payload, responder)) return;
    return responder.respond(std::unexpected(not_found_text(command)));
  }
  pending->answer(std::unexpected(not_found_text(command)));
}

void Runtime::handle_command(const std::string& command, std::string payload, std::unique_ptr<PendingReply> pending) {
  const std::optional<CommandLane> lane = builder_.lane_of_ ? builder_.lane_of_(command) : std::nullopt;
  if (!lane || !builder_.invoke_ || !lanes_) return pending->answer(std::unexpected(not_found_text(command)));
  // From here the call is answered, or dropped at exit, from the lane's thread: the reply goes back
  // to this thread to be answered and released.
  AnswerParts parts = pending->answer_parts();
  auto reply = std::make_shared<ThreadBound<PendingReply>>(std::move(pending), post_to_main_loop);
  const auto answer = [reply](CommandOutcome outcome) {
    // The dispatcher's values are written by the program's JSON writer.
    reply->finish([outcome = std::move(outcome)](PendingReply& p) mutable { p.answer(std::move(outcome), ValueCheck::none); });
  };
  (void)lanes_->post(*lane, [this, command, payload = std::move(payload), answer, parts = std::move(parts)]() mutable {
    if (!builder_.invoke_(*this, Invocation{command, std::move(payload), Responder(answer, std::move(parts))}))
      answer(std::unexpected(not_found_text(command)));
  });
}

void Runtime::handle_core_call(MainWindow& w, const PluginCommand& pc, const std::string& payload,
                               PendingReply& pending) {
  const std::string name = "plugin:" + pc.plugin + "|" + pc.command;
  const auto invalid = [&](std::string_view key, std::string_view problem) {
    pending.answer(std::unexpected("invalid args `" + std::string(key) + "` for command `" + name + "`: " +
                                   std::string(problem)));
  };
  const auto text = [](const std::string& s) { return Json(s).dump(-1, ' ', false, Json::error_handler_t::replace); };
  if (pc.plugin == "app") {
    if (pc.command == "name") return pending.answer(text(context_.product_name));
    if (pc.command == "version") return pending.answer(text(context_.version_text));
    if (pc.command == "identifier") return pending.answer(text(context_.identifier));
    return pending.answer(std::unexpected(not_found_text(name)));
  }
  if (pc.command != "listen" && pc.command != "unlisten") return pending.answer(std::unexpected(not_found_text(name)));
  Json args = Json::parse(payload, nullptr, false);
  if (!args.is_object()) return invalid("event", "expected an object");
  auto event = args.find("event");
  if (event == args.end() || !event->is_string()) return invalid("event", "expected a string");
  if (!is_event_name(event->get<std::string>()))
    return invalid("event", "event names may hold only letters, digits and - / : _");
  const char* id_key = pc.command == "listen" ? "handler" : "eventId";
  auto id = args.find(id_key);
  if (id == args.end() || !id->is_number_unsigned()) return invalid(id_key, "expected an unsigned integer");
  if (pc.command == "listen") {
    w.listeners.add(event->get<std::string>(), id->get<std::uint64_t>());
    return pending.answer(id->dump());
  }
  w.listeners.remove(event->get<std::string>(), id->get<std::uint64_t>());
  pending.answer("null");
}

std::expected<void, std::string> Runtime::create_window(const WindowData& config) {
  auto w = std::make_unique<MainWindow>();
  w->runtime = this;
  w->config = config;
  auto grant = resolve_grant(context_.capabilities, config.label);
  if (!grant) return std::unexpected(grant.error());
  w->grant = std::move(*grant);

  w->content = adopt(webkit_user_content_manager_new());
  const std::string page_pattern = std::string(kPageOrigin) + "/*";
  const std::string dev_pattern = context_.dev_url ? user_script_pattern(*context_.dev_url) : std::string();
  const char* allow[] = {page_pattern.c_str(), dev_pattern.empty() ? nullptr : dev_pattern.c_str(), nullptr};
  const auto add_script = [&](std::string_view source) {
    if (source.empty()) return;
    WebKitUserScript* script =
        webkit_user_script_new(std::string(source).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(w->content.get(), script);
    webkit_user_script_unref(script);
  };
  const std::string answer_url = std::string(kPageOrigin) + std::string(kAnswerPathPrefix);
  add_script(std::string(context_.bridge_script) + "(" +
             Json{{"mediaOrigin", media_->origin()}, {"answerUrl", answer_url}}.dump() + ");");
  for (auto& plugin : builder_.plugins_) add_script(plugin->init_script(context_));
  webkit_user_content_manager_register_script_message_handler_with_reply(w->content.get(), "ipc", nullptr);
  g_signal_connect(w->content.get(), "script-message-with-reply-received::ipc", G_CALLBACK(on_script_message), w.get());

  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-developer-extras", context_.dev_url ? TRUE : FALSE, "javascript-can-open-windows-automatically", FALSE,
      "allow-file-access-from-file-urls", FALSE, "allow-universal-access-from-file-urls", FALSE, nullptr);
  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(), "user-content-manager",
                                         w->content.get(), "settings", settings, "is-controlled-by-automation",
                                         automation_ ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), w.get());
  g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), w.get());
  g_signal_connect(w->view, "close", G_CALLBACK(on_view_close), w.get());
  g_signal_connect(w->view, "user-message-received", G_CALLBACK(on_view_message), w.get());
  g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), w.get());

  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w->window), std::string(config.title).c_str());
  gtk_window_set_default_size(GTK_WINDOW(w->window), config.width, config.height);
  g_autoptr(GBytes) icon_bytes = g_bytes_new_static(context_.window_icon_rgba.data(), context_.window_icon_rgba.size());
  g_autoptr(GdkPixbuf) icon = gdk_pixbuf_new_from_bytes(icon_bytes, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4);
  gtk_window_set_icon(GTK_WINDOW(w->window), icon);
  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
  g_signal_connect(w->window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  if (config.drag_drop_enabled) {
    MainWindow* target = w.get();
    w->drops = DragDropTarget::attach(GTK_WIDGET(w->view), [this, target](std::string_view event, std::string payload) {
      deliver(std::string(event), payload, target);
    });
  }
  windows_.push_back(std::move(w));
  return {};
}

std::expected<void, std::string> Runtime::start() {
  // The web process takes this from the program's environment, which is changed here before any
  // thread of the program starts; a value the user set stays.
  if (!has_render_node()) {
    g_setenv(kCpuPaintingVariable, "1", FALSE);
    g_setenv(kNoCompositingVariable, "1", FALSE);
  }
  g_set_prgname(context_.package_name.c_str());
  g_set_application_name(context_.product_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    return std::unexpected(std::string("cannot open the display") + (display ? std::string(" ") + display : ""));
  }
  for (auto& registration : builder_.registrations_) registration(state());
  resource_dir_ = current_resource_dir(context_.package_name);
  // Automation is allowed only when WebKitWebDriver started the program: it sets this variable.
  automation_ = std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;

  SchemeHandler media = builder_.media_;
  // The handler runs on the listener's own thread; it reaches the back end through AppState only.
  auto server = MediaServer::start(
      [this, media](const MediaRequest& request) {
        return media ? media(*this, request) : MediaResponse{404, {{"Content-Type", "text/plain"}}, "not found"};
      },
      std::string(kPageOrigin));
  if (!server) return std::unexpected(server.error());
  media_ = std::move(*server);

  // Local storage and the rest of the site data persist in the user's data folder; the cache is
  // off, so no media answer is kept on disk.
  const std::string data_dir = (std::filesystem::path(g_get_user_data_dir()) / context_.identifier).string();
  const std::string cache_dir = (std::filesystem::path(g_get_user_cache_dir()) / context_.identifier).string();
  g_autoptr(WebKitWebsiteDataManager) data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  web_context_ = adopt(webkit_web_context_new_with_website_data_manager(data));
  webkit_web_context_set_cache_model(web_context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  if (resource_dir_ && std::getenv(kNoExtensionVariable) == nullptr) {
    const std::string extensions = (*resource_dir_ / "web-extensions").string();
    webkit_web_context_set_web_extensions_directory(web_context_.get(), extensions.c_str());
    webkit_web_context_set_web_extensions_initialization_user_data(web_context_.get(),
                                                                   g_variant_new_string(std::string(kPageOrigin).c_str()));
  }
  webkit_web_context_register_uri_scheme(web_context_.get(), std::string(kPageScheme).c_str(), on_page_request, this,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kPageScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kPageScheme).c_str());
  if (automation_) {
    webkit_web_context_set_automation_allowed(web_context_.get(), TRUE);
    g_signal_connect(web_context_.get(), "automation-started", G_CALLBACK(on_automation_started), this);
  }

  for (const WindowData& config : context_.windows)
    if (auto created = create_window(config); !created) return created;
  if (windows_.empty()) return std::unexpected("the configuration declares no window");

  if (builder_.setup_) builder_.setup_(*this);
  lanes_.emplace();
  for (auto& w : windows_) {
    webkit_web_view_load_uri(w->view, page_url(w->config).c_str());
    gtk_widget_show_all(w->window);
  }
  return {};
}

void Runtime::run_loop() {
  gtk_main();
  // The window is destroyed: the X server removes it now, while the command in flight (a backup
  // copying, a lock saving) runs to its end. Commands still queued never start, and replies left
  // for the ended loop are never delivered.
  gdk_display_flush(gdk_display_get_default());
  lanes_->stop();
  if (builder_.at_exit_) builder_.at_exit_();
  // Detached threads (the USB watcher) may still hold the application handle: end the process here
  // rather than tear the handle down under them.
  std::fflush(nullptr);
  std::_Exit(0);
}

Builder::Builder() = default;
Builder::~Builder() = default;

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

Builder& Builder::register_media_scheme(SchemeHandler handler) {
  media_ = std::move(handler);
  return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler, CommandLaneOf lane_of) {
  invoke_ = std::move(handler);
  lane_of_ = std::move(lane_of);
  return *this;
}

Builder& Builder::at_exit(std::function<void()> hook) {
  at_exit_ = std::move(hook);
  return *this;
}

Builder& Builder::drop_held_answers_on(std::string event) {
  drop_answers_event_ = std::move(event);
  return *this;
}

std::expected<void, std::string> Builder::run(AppContext context) {
  auto runtime = std::make_unique<Runtime>(*this, std::move(context));
  if (auto started = runtime->start(); !started) return started;
  runtime->run_loop();
}

}  // namespace ferrolanth
