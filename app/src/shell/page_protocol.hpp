// shell/page_protocol.hpp
// How the page's own origin is served from the embedded files: the path lookup and the content
// security policy that the page shell carries as a response header.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/context.hpp"

namespace ferrolanth {

// The scheme of the page's origin, "ferrolanth://localhost".
inline constexpr std::string_view kPageScheme = "ferrolanth";
inline constexpr std::string_view kPageOrigin = "ferrolanth://localhost";

// The policy text: the directives of the context in their order, each name followed by its sources
// separated by single spaces, directives joined by "; ". The placeholder "$MEDIA_ORIGIN" becomes
// `media_origin`, and the context's script hash is added to "script-src".
std::string content_security_policy(const AppContext& context, std::string_view media_origin);

struct PageResponse {
  int status = 200;
  std::string_view mime;
  std::string_view body;  // static: an embedded file, or the not-found text
  std::vector<std::pair<std::string, std::string>> headers;
};

// The answer for a request of the page's origin with URL path `path` (no query). "/" and the empty
// path mean "/index.html"; a path outside the table is 404. HTML files carry the policy.
PageResponse serve_page_request(const AppContext& context, std::string_view path, std::string_view media_origin);

}  // namespace ferrolanth
