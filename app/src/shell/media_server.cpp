#include "shell/media_server.hpp"

#include <libsoup/soup.h>
#include <strings.h>

#include "shell/gobject_ptr.hpp"
#include "shell/media_policy.hpp"

namespace ferrolanth {

struct MediaServer::Impl {
  GPtr<SoupServer> server;
  Handler handler;
  std::string page_origin;
  std::uint16_t port = 0;
};

namespace {

std::optional<std::string_view> header(SoupMessageHeaders* headers, const char* name) {
  const char* value = soup_message_headers_get_one(headers, name);
  if (!value) return std::nullopt;
  return std::string_view(value);
}

// The first Range header, should a request carry several.
std::optional<std::string> first_range(SoupMessageHeaders* headers) {
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, headers);
  const char* name;
  const char* value;
  while (soup_message_headers_iter_next(&iter, &name, &value))
    if (::strcasecmp(name, "Range") == 0) return std::string(value);
  return std::nullopt;
}

void send(SoupServerMessage* msg, MediaResponse response) {
  soup_server_message_set_status(msg, static_cast<guint>(response.status), nullptr);
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  for (const auto& [name, value] : response.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  // The body moves to the heap and GLib frees it once it is sent: large ranges are not copied.
  auto* body = new std::string(std::move(response.body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  soup_message_body_append_bytes(soup_server_message_get_response_body(msg), bytes);
  g_bytes_unref(bytes);
}

void on_request(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) {
  auto* impl = static_cast<MediaServer::Impl*>(data);
  SoupMessageHeaders* request_headers = soup_server_message_get_request_headers(msg);
  const auto origin = header(request_headers, "Origin");
  if (!is_media_host(header(request_headers, "Host"), impl->port)) return send(msg, refused_host_response());
  if (is_page_preflight(soup_server_message_get_method(msg), origin,
                        header(request_headers, "Access-Control-Request-Method"), impl->page_origin))
    return send(msg, preflight_response(impl->page_origin));
  // The path as it stands in the request, without the query and without percent-decoding.
  const char* path = g_uri_get_path(soup_server_message_get_uri(msg));
  MediaRequest request{path && *path ? path : "/", first_range(request_headers)};
  MediaResponse response = impl->handler(request);
  add_framework_headers(response, origin, impl->page_origin);
  send(msg, std::move(response));
}

}  // namespace

MediaServer::MediaServer(std::unique_ptr<Impl> impl, std::uint16_t port) : impl_(std::move(impl)), port_(port) {}

MediaServer::~MediaServer() {
  if (impl_->server) soup_server_disconnect(impl_->server.get());
}

std::expected<std::unique_ptr<MediaServer>, std::string> MediaServer::start(Handler handler, std::string page_origin) {
  auto impl = std::make_unique<Impl>();
  impl->handler = std::move(handler);
  impl->page_origin = std::move(page_origin);
  impl->server = adopt(soup_server_new("server-header", nullptr, nullptr));
  g_autoptr(GError) error = nullptr;
  if (!soup_server_listen_local(impl->server.get(), 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error))
    return std::unexpected(std::string("cannot start the media listener: ") + error->message);
  GSList* uris = soup_server_get_uris(impl->server.get());
  const int port = uris ? g_uri_get_port(static_cast<GUri*>(uris->data)) : -1;
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  if (port <= 0 || port > 65535) return std::unexpected("cannot start the media listener: no port");
  impl->port = static_cast<std::uint16_t>(port);
  soup_server_add_handler(impl->server.get(), nullptr, on_request, impl.get(), nullptr);
  return std::unique_ptr<MediaServer>(new MediaServer(std::move(impl), static_cast<std::uint16_t>(port)));
}

std::string MediaServer::origin() const { return media_origin(port_); }

}  // namespace ferrolanth
