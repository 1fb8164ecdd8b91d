// shell/media_policy.hpp
// The rules of the local HTTP listener through which the web view reaches the `media` scheme:
// which requests it takes, and which headers the framework adds to the handler's answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/media_http.hpp"

namespace ferrolanth {

// "http://127.0.0.1:PORT": the origin of every thumbnail and stream address.
std::string media_origin(std::uint16_t port);

// True only for the Host header "127.0.0.1:PORT" of this listener; any other name (localhost, a
// rebound DNS name, another port) is refused, so that no other origin reaches the media.
bool is_media_host(std::optional<std::string_view> host, std::uint16_t port);

// Whether a request target may be served here: a path ("/..."), or the absolute form of one of
// this listener's own addresses ("http://127.0.0.1:PORT" followed by nothing, a path or a query;
// the scheme in any case). Any other absolute form, another host, port, scheme or user
// information, is refused; targets of neither form go on to the handler, which refuses them.
bool is_media_target(std::string_view target, std::uint16_t port);

// The answer to a request whose Host is refused.
MediaResponse refused_host_response();

// True for a CORS preflight (OPTIONS with an Access-Control-Request-Method) from the page origin.
bool is_page_preflight(std::string_view method, std::optional<std::string_view> origin,
                       std::optional<std::string_view> request_method, std::string_view page_origin);

// The answer to such a preflight: the page may GET and HEAD with a Range header.
MediaResponse preflight_response(std::string_view page_origin);

// Adds what the framework adds to every answer of the listener: Cache-Control "no-store" when the
// handler set no Cache-Control (no web-view cache keeps media), and, for a request from the page
// origin, the CORS headers that let the page read it. Requests of other origins get no CORS grant.
void add_framework_headers(MediaResponse& response, std::optional<std::string_view> origin,
                           std::string_view page_origin);

}  // namespace ferrolanth
