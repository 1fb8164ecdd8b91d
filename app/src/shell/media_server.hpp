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

class MediaServer {
 public:
  using Handler = std::function<MediaResponse(const MediaRequest&)>;

  // Starts listening. Requests whose Host is not the listener's origin are refused; a CORS
  // preflight from `page_origin` is answered by the framework; every other request goes to
  // `handler`, whose answer is sent as it is, plus the headers of media_policy.hpp.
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
