/*
 * Builds the answers for the page's own origin. serve_page_request maps the path to an embedded
 * file through find_asset. For HTML files only, it attaches the Content-Security-Policy header
 * that content_security_policy assembles from the context's directives.
 */
#include "shell/page_protocol.hpp"

namespace ferrolanth {

std::string content_security_policy(const AppContext& context, std::string_view media_origin) {
  std::string out;
  for (const CspDirective& d : context.csp) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const std::string& source : d.sources) {
      out += ' ';
      // Only a source that is exactly "$MEDIA_ORIGIN" is replaced; a source that merely contains
      // it stays as written.
      out += source == "$MEDIA_ORIGIN" ? std::string(media_origin) : source;
    }
    // The hash comes after the directive's listed sources: directives default-src 'self' and
    // script-src 'self' with hash H give "default-src 'self'; script-src 'self' H".
    if (d.name == "script-src" && !context.script_hash.empty()) {
      out += ' ';
      out += context.script_hash;
    }
  }
  return out;
}

PageResponse serve_page_request(const AppContext& context, std::string_view path, std::string_view media_origin) {
  if (path.empty() || path == "/") path = "/index.html";
  const EmbeddedAsset* asset = find_asset(context, path);
  if (!asset) return PageResponse{404, "text/plain", "not found", {}};
  PageResponse response{200, asset->mime, asset->bytes, {}};
  if (asset->mime == "text/html")
    response.headers.emplace_back("Content-Security-Policy", content_security_policy(context, media_origin));
  return response;
}

}  // namespace ferrolanth
