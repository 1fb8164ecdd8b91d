// support/listener_thread.hpp
// The shell's media listener on a thread of its own, running its own main loop as the application's
// main thread runs one, so that a test can talk to it over real sockets from the test's thread.
#pragma once

#include <glib.h>

#include <cstdint>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>

#include "shell/media_server.hpp"

namespace ferrolanth::test {

// The handler runs on the listener's thread.
class ListenerThread {
 public:
  explicit ListenerThread(MediaServer::Handler handler, std::string page_origin = "ferrolanth://localhost") {
    std::promise<std::tuple<std::uint16_t, GMainContext*, GMainLoop*>> started;
    auto ready = started.get_future();
    thread_ = std::thread([&started, handler = std::move(handler), page_origin = std::move(page_origin)]() mutable {
      GMainContext* context = g_main_context_new();
      g_main_context_push_thread_default(context);
      GMainLoop* loop = g_main_loop_new(context, FALSE);
      {
        auto server = MediaServer::start(std::move(handler), std::move(page_origin));
        if (!server) {
          started.set_exception(std::make_exception_ptr(std::runtime_error(server.error())));
        } else {
          started.set_value({(*server)->port(), context, loop});
          g_main_loop_run(loop);
        }
      }
      g_main_loop_unref(loop);
      g_main_context_pop_thread_default(context);
      g_main_context_unref(context);
    });
    try {
      std::tie(port_, context_, loop_) = ready.get();
    } catch (...) {
      thread_.join();
      throw;
    }
  }

  // The quit goes through the loop's own context, so that it cannot come before the loop runs.
  ~ListenerThread() {
    g_main_context_invoke(
        context_,
        [](gpointer loop) {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return gboolean(G_SOURCE_REMOVE);
        },
        loop_);
    thread_.join();
  }
  ListenerThread(const ListenerThread&) = delete;
  ListenerThread& operator=(const ListenerThread&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  std::thread thread_;
  std::uint16_t port_ = 0;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
};

}  // namespace ferrolanth::test
