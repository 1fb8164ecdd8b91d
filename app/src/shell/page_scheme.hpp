// shell/page_scheme.hpp
// The handler of the page's own scheme (page_protocol.hpp's origin): the embedded page files.
#pragma once

#include <string_view>

#include "shell/context.hpp"

typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace ferrolanth {

// Finishes `request` (exactly once, before returning) with the embedded file of its path (HTML
// with the content security policy naming `media_origin`); 404 for any host but localhost. GTK
// thread.
void serve_page_scheme(WebKitURISchemeRequest* request, const AppContext& context, std::string_view media_origin);

}  // namespace ferrolanth
