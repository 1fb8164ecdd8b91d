// lib/media_http.hpp
// The HTTP-style request and response of the `media` URL scheme, free of any HTTP library: the
// shell fills a MediaRequest from the web view's request and sends a MediaResponse back as it is.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ferrolanth {

struct MediaRequest {
  std::string path;                  // the URL path, e.g. "/stream/<token>", not decoded
  std::optional<std::string> range;  // the value of the Range header, when present
};

struct MediaResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order they are sent
  std::string body;
};

}  // namespace ferrolanth
