#include "shell/media_policy.hpp"

#include <strings.h>

#include <algorithm>
#include <cctype>

namespace ferrolanth {

namespace {

// Header names compare case-insensitively and at equal length, so "cache-control" matches but
// "Cache-Controls" does not.
bool has_header(const MediaResponse& response, std::string_view name) {
  return std::any_of(response.headers.begin(), response.headers.end(), [&](const auto& h) {
    return h.first.size() == name.size() && ::strncasecmp(h.first.data(), name.data(), name.size()) == 0;
  });
}

void allow_page_origin(MediaResponse& response, std::string_view page_origin) {
  // Vary: Origin keeps a cache from reusing an answer granted to the page for a request of another
  // origin.
  response.headers.emplace_back("Access-Control-Allow-Origin", std::string(page_origin));
  response.headers.emplace_back("Vary", "Origin");
}

}  // namespace

std::string media_origin(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port); }

bool is_media_host(std::optional<std::string_view> host, std::uint16_t port) {
  return host && *host == "127.0.0.1:" + std::to_string(port);
}

bool is_media_target(std::string_view target, std::uint16_t port) {
  // RFC 3986 scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
  const auto colon = target.find(':');
  const std::string_view scheme = target.substr(0, colon);
  const bool absolute = colon != std::string_view::npos && !scheme.empty() && std::isalpha(static_cast<unsigned char>(scheme[0])) &&
                        std::all_of(scheme.begin(), scheme.end(), [](char c) {
                          return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
                        });
  // A target without a valid scheme, such as "/a.mp4" or "*", is left to the handler.
  if (!absolute) return true;
  const std::string own = "//127.0.0.1:" + std::to_string(port);
  const std::string_view rest = target.substr(colon + 1);
  if (scheme.size() != 4 || ::strncasecmp(scheme.data(), "http", 4) != 0 || !rest.starts_with(own)) return false;
  const std::string_view after = rest.substr(own.size());
  return after.empty() || after.front() == '/' || after.front() == '?';
}

MediaResponse refused_host_response() {
  return MediaResponse{403, {{"Content-Type", "text/plain; charset=utf-8"}, {"Cache-Control", "no-store"}},
                       "host not allowed"};
}

bool is_page_preflight(std::string_view method, std::optional<std::string_view> origin,
                       std::optional<std::string_view> request_method, std::string_view page_origin) {
  // Any Access-Control-Request-Method counts; its value is not checked.
  return method == "OPTIONS" && origin && *origin == page_origin && request_method.has_value();
}

MediaResponse preflight_response(std::string_view page_origin) {
  MediaResponse response{204, {}, {}};
  allow_page_origin(response, page_origin);
  response.headers.emplace_back("Access-Control-Allow-Methods", "GET, HEAD");
  response.headers.emplace_back("Access-Control-Allow-Headers", "Range");
  // Browsers may reuse this grant for 600 seconds without asking again.
  response.headers.emplace_back("Access-Control-Max-Age", "600");
  response.headers.emplace_back("Cache-Control", "no-store");
  return response;
}

void add_framework_headers(MediaResponse& response, std::optional<std::string_view> origin,
                           std::string_view page_origin) {
  // A Cache-Control set by the handler is kept as it is.
  if (!has_header(response, "Cache-Control")) response.headers.emplace_back("Cache-Control", "no-store");
  if (origin && *origin == page_origin) {
    allow_page_origin(response, page_origin);
    response.headers.emplace_back("Access-Control-Expose-Headers", "Accept-Ranges, Content-Length, Content-Range");
  }
}

}  // namespace ferrolanth
