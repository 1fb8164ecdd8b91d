// shell/media_server.hpp
// The local HTTP listener that serves the `media` scheme to the web view: 127.0.0.1 on an ephemeral
// port, attached to the main loop so that every request runs on the main thread, one at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "lib/media_http.hpp"

namespace ferrolanth {

// HTTP/1.1 with kept-alive connections, framed by shell/http_wire.hpp. The listener's own sockets
// and watches are all it owns: a connection is closed, with its descriptor, as soon as its client
// closes it or a read or write fails, whatever state it is in. (libsoup's server is not used here:
// it applies Range headers to answers itself, decodes paths, and keeps the descriptor of every
// kept-alive connection that its client closes until the whole server goes.)
class MediaServer {
 public:
  using Handler = std::function<MediaResponse(const MediaRequest&)>;

  // Starts listening, on the calling thread's default main context (which must run for anything to
  // be served, and on which the server must be destroyed). Requests whose Host is not the
  // listener's origin are refused; a CORS preflight from `page_origin` is answered by the
  // framework; every other request goes to `handler` with its path as sent (no percent-decoding,
  // no query) and its first Range field. The answer goes out as the handler made it: its status,
  // its headers in their order followed by those of media_policy.hpp, and its body, whose `rest` is
  // pulled a piece at a time as the socket drains. A body that ends early closes the connection.
  // A HEAD request gets the same head without the body.
  static std::expected<std::unique_ptr<MediaServer>, std::string> start(Handler handler, std::string page_origin);
  ~MediaServer();
  MediaServer(const MediaServer&) = delete;
  MediaServer& operator=(const MediaServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:PORT".
  std::string origin() const;

  struct Impl;

 private:
  explicit MediaServer(std::unique_ptr<Impl> impl, std::uint16_t port);
  std::unique_ptr<Impl> impl_;
  std::uint16_t port_;
};

}  // namespace ferrolanth
