// lib/media_http.hpp
// The HTTP-style request and response of the `media` URL scheme, free of any HTTP library: the
// shell fills a MediaRequest from the web view's request and sends a MediaResponse back as it is.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ferrolanth {

struct MediaRequest {
  std::string path;                  // the URL path, e.g. "/stream/<token>", not decoded
  std::optional<std::string> range;  // the value of the Range header, when present
};

// The end of a body that cannot go on (a chunk that no longer reads or authenticates).
struct BodyFailure {
  friend bool operator==(BodyFailure, BodyFailure) = default;
};

// The rest of a body, produced piece by piece after the start has gone out. The shell asks for
// the next piece only once the previous one has left, so an answer holds about one piece in
// memory whatever its length. Not thread-safe: the shell makes every call of one stream on one
// thread (the media listener's), which need not be the thread that made the stream.
class BodyStream {
 public:
  virtual ~BodyStream() = default;
  // The next bytes of the body (never empty), or an empty string once the body is complete. A
  // failure ends the body short of its Content-Length: the shell then closes the connection, so
  // that the client never takes the answer for complete.
  [[nodiscard]] virtual std::expected<std::string, BodyFailure> next() = 0;
};

struct MediaResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order they are sent
  std::string body;                                          // the body, or its start when `rest` is set
  std::unique_ptr<BodyStream> rest;  // the remainder of the body after `body`; a Content-Length counts both
};

}  // namespace ferrolanth
