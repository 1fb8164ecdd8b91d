/*
 * Answers WebKit's requests for the page scheme. serve_page_scheme parses the request URI and lets
 * serve_page_request choose the file, but only for host localhost. It then wraps the chosen body
 * in GBytes without copying it. finish_scheme_request turns the resulting PageResponse into a
 * WebKit response carrying its status, content type and extra headers, and finishes the request
 * with it.
 */
#include "shell/page_scheme.hpp"

#include <webkit2/webkit2.h>

#include <string>
#include <utility>
#include <vector>

#include "shell/page_protocol.hpp"

namespace ferrolanth {

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

void finish_scheme_request(WebKitURISchemeRequest* request, int status, std::string_view mime, GBytes* body,
                           const Headers& extra) {
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(body);
  g_autoptr(WebKitURISchemeResponse) response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, std::string(mime).c_str());
  // Content-Type is also put among the explicit HTTP headers, ahead of the response's extra
  // headers such as the policy.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", std::string(mime).c_str());
  for (const auto& [name, value] : extra) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
}

}  // namespace

void serve_page_scheme(WebKitURISchemeRequest* request, const AppContext& context, std::string_view media_origin) {
  // With G_URI_FLAGS_ENCODED, percent-escapes stay as sent, so the path is looked up in its
  // encoded form. A URI that does not parse has no host and gets 404.
  g_autoptr(GUri) uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
  const char* host = uri ? g_uri_get_host(uri) : nullptr;
  const char* path = uri ? g_uri_get_path(uri) : "";
  const bool local = host && std::string_view(host) == "localhost";
  PageResponse page =
      local ? serve_page_request(context, path, media_origin) : PageResponse{404, "text/plain", "not found", {}};
  // The bytes are not copied, so the body must outlive the response; PageResponse bodies are the
  // embedded files or the not-found literal.
  g_autoptr(GBytes) body = g_bytes_new_static(page.body.data(), page.body.size());
  finish_scheme_request(request, page.status, page.mime, body, page.headers);
}

}  // namespace ferrolanth
