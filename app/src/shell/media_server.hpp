// shell/media_server.hpp
// The local HTTP listener that serves the `media` scheme to the web view: 127.0.0.1 on an ephemeral
// port, served by a thread of its own with its own main context, one request at a time, so that
// streams never wait for the window or the commands, nor they for streams.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "lib/media_http.hpp"

namespace ferrolanth {

// What one local process may take of the listener, whatever it sends.
struct ListenerLimits {
  // Connections open at once. At the bound, a new connection takes the place of the one that has
  // waited longest for a request (idle or half-sent), else of an answer that has sent nothing for
  // an idle deadline, else it is closed at once. Never more than a quarter of the descriptors.
  std::size_t max_connections = 256;
  // From the first byte of a request head to its end; later bytes do not extend it.
  std::chrono::milliseconds head_deadline{5000};
  // A connection with nothing of a request yet: a new one, or one kept alive after an answer; and
  // one that, after a closing answer, waits for its client to close.
  std::chrono::milliseconds idle_deadline{5000};
};

// HTTP/1.1 with kept-alive connections, framed by shell/http_wire.hpp. The listener's own sockets,
// watches, main context and thread are all it owns: a connection is closed, with its descriptor,
// as soon as its client closes it or a read or write fails, whatever state it is in. Connections
// take turns: one turn allows one decryption (a request's answer, or one more piece of a long
// body), so no client holds the others up. (libsoup's server is not used here:
// it applies Range headers to answers itself, decodes paths, and keeps the descriptor of every
// kept-alive connection that its client closes until the whole server goes.)
class MediaServer {
 public:
  using Handler = std::function<MediaResponse(const MediaRequest&)>;

  // Starts listening and the listener's thread, which runs `handler` for every request, one at a
  // time: the handler must be safe to call from that thread (the back end's state is reached
  // through its mutexes only). The destructor stops the thread, closes every connection there and
  // joins it; it may run on any thread but the listener's own. Raises the process's soft limit of
  // open descriptors to its hard limit. A request with two Host fields, or whose target names
  // another authority than the listener's own, answers 400 and ends its connection. Requests
  // whose Host is not the listener's origin are refused; a CORS preflight from `page_origin` is answered by the
  // framework; every other request goes to `handler` with its path as sent (no percent-decoding,
  // no query) and its first Range field. The answer goes out as the handler made it: its status,
  // its headers in their order followed by those of media_policy.hpp, and its body, whose `rest` is
  // pulled a piece at a time as the socket drains. A body that ends early closes the connection.
  // A HEAD request gets the same head without the body.
  static std::expected<std::unique_ptr<MediaServer>, std::string> start(Handler handler, std::string page_origin,
                                                                         ListenerLimits limits = {});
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
