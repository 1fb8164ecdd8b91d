// shell/page_scheme.hpp
// The handler of the page's own scheme (page_protocol.hpp's origin): the embedded page files, and
// the answers held for a page (answer_store.hpp) under kAnswerPathPrefix.
#pragma once

#include <string_view>

#include "shell/answer_store.hpp"
#include "shell/context.hpp"

typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace ferrolanth {

// Finishes `request` (exactly once, before returning) with the held answer that it names, taken
// from `answers` for the application's own page only, or with the embedded file of its path (HTML
// with the content security policy naming `media_origin`); 404 for any host but localhost. Held
// answers go with Cache-Control: no-store. GTK thread.
void serve_page_scheme(WebKitURISchemeRequest* request, const AppContext& context, std::string_view media_origin,
                       AnswerStore& answers);

}  // namespace ferrolanth
