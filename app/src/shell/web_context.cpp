#include "shell/web_context.hpp"

#include <webkit2/webkit2.h>

#include <cstdlib>
#include <string>

#include "shell/page_protocol.hpp"
#include "shell/view_guards.hpp"
#include "shell/web_sandbox.hpp"

namespace ferrolanth {

namespace {

// Under automation, may name a file to which the address of every refused download is appended.
constexpr const char* kDownloadLogVariable = "FERROLANTH_E2E_DOWNLOAD_LOG";

// What a WebDriver session needs: outlives the web context, as the application does.
struct AutomationData {
  WebContextHost* host;
  const AppContext* context;
};

void on_page_request(WebKitURISchemeRequest* request, gpointer host) {
  static_cast<WebContextHost*>(host)->serve_page(request);
}

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer host) {
  return static_cast<WebContextHost*>(host)->main_view();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* automation = static_cast<AutomationData*>(data);
  const SemVer& v = automation->context->version;
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, automation->context->product_name.c_str());
  webkit_application_info_set_version(info, static_cast<guint64>(v.major), static_cast<guint64>(v.minor),
                                      static_cast<guint64>(v.patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), automation->host);
}

}  // namespace

GPtr<WebKitWebContext> create_web_context(WebContextHost& host, const AppContext& context,
                                          const std::optional<std::filesystem::path>& resource_dir, bool automation) {
  // Local storage and the rest of the site data persist in the user's data folder; the cache is
  // off, so no media answer is kept on disk.
  const std::string data_dir = (std::filesystem::path(g_get_user_data_dir()) / context.identifier).string();
  const std::string cache_dir = (std::filesystem::path(g_get_user_cache_dir()) / context.identifier).string();
  g_autoptr(WebKitWebsiteDataManager) data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  GPtr<WebKitWebContext> web_context = adopt(webkit_web_context_new_with_website_data_manager(data));
  webkit_web_context_set_cache_model(web_context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  const char* download_log = automation ? std::getenv(kDownloadLogVariable) : nullptr;
  refuse_downloads(web_context.get(), download_log && *download_log ? std::optional<std::string>(download_log) : std::nullopt);
  std::optional<std::filesystem::path> extension_dir;
  if (resource_dir && std::getenv(kNoExtensionVariable) == nullptr) {
    extension_dir = *resource_dir / "web-extensions";
    const std::string extensions = extension_dir->string();
    webkit_web_context_set_web_extensions_directory(web_context.get(), extensions.c_str());
    webkit_web_context_set_web_extensions_initialization_user_data(
        web_context.get(), g_variant_new_string(std::string(kPageOrigin).c_str()));
  }
  // The web processes run in WebKit's sandbox where it can run: its /var/tmp, where the player
  // buffers what it plays, is in memory.
  (void)enable_web_sandbox(web_context.get(), extension_dir);
  webkit_web_context_register_uri_scheme(web_context.get(), std::string(kPageScheme).c_str(), on_page_request, &host,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kPageScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kPageScheme).c_str());
  if (automation) {
    webkit_web_context_set_automation_allowed(web_context.get(), TRUE);
    g_signal_connect_data(
        web_context.get(), "automation-started", G_CALLBACK(on_automation_started),
        new AutomationData{&host, &context}, [](gpointer data, GClosure*) { delete static_cast<AutomationData*>(data); },
        GConnectFlags(0));
  }
  return web_context;
}

}  // namespace ferrolanth
