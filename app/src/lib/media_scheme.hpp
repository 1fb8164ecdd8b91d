// lib/media_scheme.hpp
// The handler of the `media` URL scheme: "/stream/<token>" and "/thumb/<token>", authorised by
// media tokens, answered with decrypted bytes and byte ranges.
#pragma once

#include "lib/app_handle.hpp"
#include "lib/media_http.hpp"

namespace ferrolanth {

// Answers one request of the scheme; never fails (errors are HTTP statuses with a French text).
// Runs on the main thread; finds AppState through the handle.
MediaResponse handle_media_request(AppHandle& app, const MediaRequest& request);

}  // namespace ferrolanth
