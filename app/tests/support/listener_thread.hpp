// support/listener_thread.hpp
// The shell's media listener as a test starts it: the listener serves from its own thread, so a
// test talks to it over real sockets from its own thread. A listener that cannot start throws.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "shell/media_server.hpp"

namespace ferrolanth::test {

// The handler runs on the listener's thread.
class ListenerThread {
 public:
  explicit ListenerThread(MediaServer::Handler handler, std::string page_origin = "ferrolanth://localhost",
                          ListenerLimits limits = {}) {
    auto server = MediaServer::start(std::move(handler), std::move(page_origin), limits);
    if (!server) throw std::runtime_error(server.error());
    server_ = std::move(*server);
  }

  std::uint16_t port() const { return server_->port(); }

 private:
  std::unique_ptr<MediaServer> server_;
};

}  // namespace ferrolanth::test
