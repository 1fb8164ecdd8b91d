// shell/page_extension/page_extension.cpp
// Loaded by WebKit into the web process of the application's window. It hands the page's bridge
// the text of large call answers: the program sends an answer as a sealed memory file with a user
// message, and the extension makes the file's text into a string of the page.
// Tens of megabytes then cross WebKit's process boundary as one descriptor instead of a
// script-message reply or a resource load, which both move them at some 30 MB/s.
//
// Messages, by name:
//   to the program, when a page is created:  "ferrolanth-extension-ready", no parameters; the
//                                            program sends answers this way only to a page that
//                                            said so
//   from the program:                        "ferrolanth-answer" (s id, h file), the file the first
//                                            of the message's descriptors: a memory file sealed
//                                            against every change. The extension calls
//                                            __FERROLANTH_IPC__.held(id, text), or held(id,
//                                            undefined, error text) when the file cannot be read.
//                                            Nothing is handed to a page of another origin.
// The initialization data is the application's page origin ("scheme://host"), a string.
//
// It also gives the application's page, and no page of another origin, a global function
// __FERROLANTH_COLLECT__(): a full, synchronous collection of the page's JavaScript heap, where
// JavaScriptCore exports the function that does it (else its public collection hint). The page
// calls it when a view that made much short-lived garbage has gone (the media viewer): JavaScript-
// Core otherwise lets its heap grow to about twice what is alive before it collects it whole, and
// with a large list alive that is a hundred megabytes or more that a browse leaves behind. After
// the collection it hands back to the system what the C library's heaps hold free, which they
// would otherwise keep for reuse (the painting threads' freed images among it).
//
// This module runs inside WebKit's process: it links GLib and WebKit and takes of the program only
// the seals of its memory files (common/posix_file.hpp) and the refusal of core dumps
// (common/core_dumps.hpp); it is built without the sanitizers,
// whose runtime that process does not load.
#include <dlfcn.h>
#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <JavaScriptCore/JavaScript.h>

#include <string>
#include <string_view>

#include "common/core_dumps.hpp"
#include "common/posix_file.hpp"
#include "shell/page_extension/messages.hpp"

namespace {

// JSSynchronousGarbageCollectForDebugging: exported by JavaScriptCore and declared in its private
// headers only, so it is looked up when the extension loads; a JavaScriptCore without it still
// loads the extension, which then falls back to the public JSGarbageCollect, a hint that schedules
// nothing while the page is idle.
using CollectFunction = void (*)(JSContextRef context);

CollectFunction heap_collection() {
  if (void* symbol = dlsym(RTLD_DEFAULT, "JSSynchronousGarbageCollectForDebugging"))
    return reinterpret_cast<CollectFunction>(symbol);
  return JSGarbageCollect;
}

using ferrolanth::kMemoryFileSeals;
using ferrolanth::page_extension::kAnswerMessage;
using ferrolanth::page_extension::kReadyMessage;

// The page origin and "/", set once when the web process loads the extension.
std::string& page_prefix() {
  static std::string prefix;
  return prefix;
}

bool is_own_uri(const char* uri) {
  return uri != nullptr && !page_prefix().empty() && std::string_view(uri).starts_with(page_prefix());
}

bool shows_own_page(WebKitWebPage* page) { return is_own_uri(webkit_web_page_get_uri(page)); }

// The answer's text as a string of the page, or none when the descriptor is not a sealed memory
// file that can be mapped whole. The text is ASCII, which JavaScriptCore keeps in one byte per
// character: it is copied once, from the mapping into the string. The descriptor is the caller's.
JSCValue* answer_text(JSCContext* context, int fd) {
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return nullptr;
  // Sealed, the file cannot change while it is read.
  const int seals = fcntl(fd, F_GET_SEALS);
  if (seals < 0 || (seals & kMemoryFileSeals) != kMemoryFileSeals) return nullptr;
  const auto size = static_cast<std::size_t>(st.st_size);
  void* text = mmap(nullptr, size, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
  if (text == MAP_FAILED) return nullptr;
  struct Mapping {
    void* at;
    std::size_t size;
  };
  g_autoptr(GBytes) bytes = g_bytes_new_with_free_func(
      text, size,
      [](gpointer mapping) {
        auto* m = static_cast<Mapping*>(mapping);
        munmap(m->at, m->size);
        delete m;
      },
      new Mapping{text, size});
  JSCValue* string = jsc_value_new_string_from_bytes(context, bytes);
  if (string == nullptr || !jsc_value_is_string(string)) {
    jsc_context_clear_exception(context);
    if (string) g_object_unref(string);
    return nullptr;
  }
  return string;
}

void hand_over(WebKitWebPage* page, const char* id, int fd) {
  // Deprecated for pages whose frames may live in other processes; the application's page is one
  // document of one origin, whose main frame is always here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  WebKitFrame* frame = webkit_web_page_get_main_frame(page);
#pragma GCC diagnostic pop
  g_autoptr(JSCContext) context = webkit_frame_get_js_context(frame);
  g_autoptr(JSCValue) bridge = jsc_context_get_value(context, "__FERROLANTH_IPC__");
  if (!jsc_value_is_object(bridge)) return;
  g_autoptr(JSCValue) text = fd >= 0 ? answer_text(context, fd) : nullptr;
  g_autoptr(JSCValue) undefined = jsc_value_new_undefined(context);
  g_autoptr(JSCValue) result =
      text ? jsc_value_object_invoke_method(bridge, "held", G_TYPE_STRING, id, JSC_TYPE_VALUE, text, G_TYPE_NONE)
            : jsc_value_object_invoke_method(bridge, "held", G_TYPE_STRING, id, JSC_TYPE_VALUE, undefined,
                                             G_TYPE_STRING, "the answer could not be read", G_TYPE_NONE);
  // A failure inside the page's handler is the page's own; it must not reach the next answer.
  jsc_context_clear_exception(context);
}

gboolean on_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), kAnswerMessage) != 0) return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sh)"))) return TRUE;
  if (!shows_own_page(page)) return TRUE;
  const char* id = nullptr;
  gint32 index = -1;
  g_variant_get(parameters, "(&sh)", &id, &index);
  GUnixFDList* files = webkit_user_message_get_fd_list(message);
  const int fd = files != nullptr && index >= 0 && index < g_unix_fd_list_get_length(files)
                     ? g_unix_fd_list_get(files, index, nullptr)
                     : -1;
  hand_over(page, id, fd);
  if (fd >= 0) close(fd);
  return TRUE;
}

// What the extension keeps for the life of the web process.
struct ExtensionData {
  WebKitWebExtension* extension;
  CollectFunction collect;
};

// The page that a collection function belongs to, looked up when it is called: the function keeps
// no reference to the page or its frame.
struct PageRef {
  const ExtensionData* data;  // lives as long as the web process
  guint64 page_id;
};

void collect(gpointer data) {
  const auto* ref = static_cast<const PageRef*>(data);
  WebKitWebPage* page = webkit_web_extension_get_page(ref->data->extension, ref->page_id);
  if (page == nullptr || !shows_own_page(page)) return;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  JSGlobalContextRef context = webkit_frame_get_javascript_global_context(webkit_web_page_get_main_frame(page));
#pragma GCC diagnostic pop
  if (context == nullptr) return;
  ref->data->collect(context);
  // What the collection and the view before it freed in the C library's heaps (the painting
  // threads' among them) goes back to the system rather than waiting there for reuse.
  malloc_trim(0);
}

// Each new document of the main frame gets the function if it is the application's page.
void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer data) {
  if (!webkit_frame_is_main_frame(frame) || !is_own_uri(webkit_frame_get_uri(frame))) return;
  g_autoptr(JSCContext) context = webkit_frame_get_js_context_for_script_world(frame, world);
  g_autoptr(JSCValue) function = jsc_value_new_function(
      context, "__FERROLANTH_COLLECT__", G_CALLBACK(collect),
      new PageRef{static_cast<const ExtensionData*>(data), webkit_web_page_get_id(page)},
      [](gpointer ref) { delete static_cast<PageRef*>(ref); }, G_TYPE_NONE, 0);
  jsc_context_set_value(context, "__FERROLANTH_COLLECT__", function);
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), nullptr);
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(kReadyMessage, nullptr), nullptr, nullptr,
                                       nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* web_extension,
                                                                               const GVariant* data) {
  // The web process holds the page's password field, decrypted pictures and the frames of a
  // playing video: it keeps them out of core files from its start, before any page is loaded.
  ferrolanth::forbid_core_dumps();
  auto* origin = const_cast<GVariant*>(data);
  if (origin == nullptr || !g_variant_is_of_type(origin, G_VARIANT_TYPE_STRING)) return;
  page_prefix() = std::string(g_variant_get_string(origin, nullptr)) + "/";
  g_signal_connect(web_extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  g_signal_connect_data(
      webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
      new ExtensionData{web_extension, heap_collection()},
      [](gpointer data, GClosure*) { delete static_cast<ExtensionData*>(data); }, GConnectFlags(0));
}
