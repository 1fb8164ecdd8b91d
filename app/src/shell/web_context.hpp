// shell/web_context.hpp
// The web context that the application's views share: persistent site data without a cache, the
// web process extension, the page's own scheme and WebDriver automation.
#pragma once

#include <filesystem>
#include <optional>

#include "shell/context.hpp"
#include "shell/gobject_ptr.hpp"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace ferrolanth {

// What the web context asks of the application. Called on the GTK thread; it outlives the context.
class WebContextHost {
 public:
  // Finishes a request of the page's scheme.
  virtual void serve_page(WebKitURISchemeRequest* request) = 0;
  // The view that a WebDriver session drives, or none before the first window exists.
  virtual WebKitWebView* main_view() const = 0;

 protected:
  ~WebContextHost() = default;
};

// When set (to anything), the window runs without the web process's extension: large answers then
// reach the page in the call's reply.
inline constexpr const char* kNoExtensionVariable = "FERROLANTH_NO_PAGE_EXTENSION";

// A new web context for `context`: site data under the user's data folder for its identifier, the
// extension from "web-extensions" of `resource_dir` (none without one, or with
// kNoExtensionVariable set), the page's scheme secure and CORS-enabled, served by `host`. With
// `automation` (a WebDriver started the program), a session gets the application's name and
// version and drives the host's main view. GTK thread, after GTK is initialised.
GPtr<WebKitWebContext> create_web_context(WebContextHost& host, const AppContext& context,
                                          const std::optional<std::filesystem::path>& resource_dir, bool automation);

}  // namespace ferrolanth
