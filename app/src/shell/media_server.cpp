#include "shell/media_server.hpp"

#include <arpa/inet.h>
#include <glib-unix.h>
#include <glib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "common/posix_file.hpp"
#include "shell/http_wire.hpp"
#include "shell/media_policy.hpp"

namespace ferrolanth {

namespace {

constexpr std::size_t kMaxHead = 64 * 1024;     // request line and fields
constexpr std::size_t kReadSize = 64 * 1024;    // one receive
constexpr std::size_t kMaxDrain = 1024 * 1024;  // read and dropped after a closing answer
constexpr guint kAcceptPauseMs = 100;           // out of descriptors: accepting waits this long
constexpr int kAcceptsPerTurn = 32;             // so that a flood of connections leaves the others their turn
constexpr int kMaxIovecs = 16;

// One GSource watching one descriptor: `ready(target, revents)` runs on each event; false from it
// means the owner is done with the descriptor.
struct FdSource {
  GSource base;
  gpointer tag;
  bool (*ready)(void* target, GIOCondition revents);
  void* target;
};

gboolean dispatch_fd_source(GSource* source, GSourceFunc, gpointer) {
  auto* fd_source = reinterpret_cast<FdSource*>(source);
  const GIOCondition revents = g_source_query_unix_fd(source, fd_source->tag);
  return fd_source->ready(fd_source->target, revents) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

GSourceFuncs fd_source_funcs = {nullptr, nullptr, dispatch_fd_source, nullptr, nullptr, nullptr};

// Owns a watch on `fd` attached to `context`; destroying it stops every later callback.
class Watch {
 public:
  Watch(GMainContext* context, int fd, GIOCondition events, bool (*ready)(void*, GIOCondition), void* target)
      : source_(g_source_new(&fd_source_funcs, sizeof(FdSource))), events_(events) {
    auto* fd_source = reinterpret_cast<FdSource*>(source_);
    fd_source->ready = ready;
    fd_source->target = target;
    fd_source->tag = g_source_add_unix_fd(source_, fd, events);
    g_source_attach(source_, context);
  }
  ~Watch() {
    g_source_destroy(source_);
    g_source_unref(source_);
  }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  void want(GIOCondition events) {
    if (events == events_) return;
    events_ = events;
    g_source_modify_unix_fd(source_, reinterpret_cast<FdSource*>(source_)->tag, events);
  }

  // The callback also runs, with no events, once the monotonic clock reaches `at` (microseconds);
  // -1 for never. Each callback must set it anew.
  void wake_at(gint64 at) { g_source_set_ready_time(source_, at); }

 private:
  GSource* source_;
  GIOCondition events_;
};

}  // namespace

class MediaConnection;

struct MediaServer::Impl {
  Handler handler;
  std::string page_origin;
  ListenerLimits limits;  // max_connections already bounded by the descriptor limit
  std::uint16_t port = 0;
  GMainContext* context = nullptr;  // owned reference; iterated by `thread` alone
  std::atomic<bool> stopping = false;
  std::thread thread;
  UniqueFd listener;
  std::unique_ptr<Watch> listen_watch;
  GSource* accept_pause = nullptr;  // owned reference while accepting waits
  std::unordered_map<const MediaConnection*, std::unique_ptr<MediaConnection>> connections;

  ~Impl();
  void serve();
  void accept_all();
  bool make_room();
  void close(const MediaConnection* connection) { connections.erase(connection); }
  MediaResponse respond(const HttpRequest& request);
};

namespace {

// Yield: the connection has had its turn (one decryption) and goes on at the next one.
enum class Step { Wait, Yield, Next, End };

}  // namespace

// One client connection: it reads request heads, sends each answer whole before it reads on, and
// ends when the client closes, a read or write fails, or a closing answer has been sent.
class MediaConnection {
 public:
  MediaConnection(MediaServer::Impl& server, UniqueFd fd)
      : server_(server),
        fd_(std::move(fd)),
        watch_(server.context, fd_.get(), G_IO_IN, &MediaConnection::ready, this),
        waiting_since_(g_get_monotonic_time()) {
    arm_deadline();
  }

  // Whether it waits for a request (or, after a closing answer, for its client to close) rather
  // than sending an answer, and since when; for one that sends, when it last got bytes out.
  bool waiting() const { return phase_ != Phase::Writing; }
  gint64 since() const { return waiting() ? waiting_since_ : last_sent_; }

  // The watch's callback; a connection that is over is destroyed here.
  static bool ready(void* self, GIOCondition revents) {
    auto* connection = static_cast<MediaConnection*>(self);
    if (connection->on_ready(revents)) return true;
    connection->server_.close(connection);  // destroys it
    return false;
  }

 private:
  enum class Phase { Reading, Writing, Draining };

  bool on_ready(GIOCondition revents) {
    if (!handle(revents)) return false;
    arm_deadline();
    return true;
  }

  bool handle(GIOCondition revents) {
    if (revents & (G_IO_ERR | G_IO_NVAL)) return false;
    if (deadline_ >= 0 && g_get_monotonic_time() >= deadline_) return false;
    if (revents == 0) return true;
    if (phase_ == Phase::Draining) return drain();
    if (phase_ == Phase::Reading && (revents & (G_IO_IN | G_IO_HUP)) && !receive()) return false;
    return run();
  }

  // Moves through the phases until the socket has to be waited for or the turn is used up; false
  // when the connection ends. A turn allows one decryption, the handler's answer or one more
  // piece of a body, so that every connection is served in turn whatever its clients ask.
  bool run() {
    int budget = 1;
    while (true) {
      const Step step = phase_ == Phase::Reading ? take_request(budget) : send_answer(budget);
      if (step == Step::End) return false;
      if (step == Step::Wait) {
        watch_.want(phase_ == Phase::Writing ? G_IO_OUT : G_IO_IN);
        return true;
      }
      if (step == Step::Yield) {
        // A writable socket brings the next turn; one that reads on keeps noticing the client.
        watch_.want(phase_ == Phase::Writing ? G_IO_OUT : GIOCondition(G_IO_IN | G_IO_OUT));
        return true;
      }
      if (phase_ == Phase::Draining) {
        ::shutdown(fd_.get(), SHUT_WR);
        watch_.want(G_IO_IN);
        return true;
      }
    }
  }

  // A connection that waits has a deadline: with nothing of a request yet, the idle deadline from
  // when it began to wait; once a byte of one came, the head deadline from that byte, which later
  // bytes do not move, so that a head sent a byte at a time cannot hold its descriptor for long;
  // after a closing answer, the idle deadline again. One that sends an answer has none: a player
  // that has paused reads nothing for as long as it likes.
  void arm_deadline() {
    const auto micros = [](std::chrono::milliseconds ms) { return static_cast<gint64>(ms.count()) * 1000; };
    if (phase_ == Phase::Writing)
      deadline_ = -1;
    else if (phase_ == Phase::Reading && head_since_ >= 0)
      deadline_ = head_since_ + micros(server_.limits.head_deadline);
    else
      deadline_ = waiting_since_ + micros(server_.limits.idle_deadline);
    watch_.wake_at(deadline_);
  }

  // The connection begins to wait for its next request, of which `received_` may already hold a part.
  void begin_waiting() {
    waiting_since_ = g_get_monotonic_time();
    head_since_ = received_.empty() && skip_ == 0 ? -1 : waiting_since_;
  }

  // One receive into `received_`, body bytes of the last request dropped; false at the end of the
  // stream or on an error.
  bool receive() {
    char buffer[kReadSize];
    const ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0) return false;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    received_.append(buffer, static_cast<std::size_t>(n));
    if (head_since_ < 0) head_since_ = g_get_monotonic_time();
    return true;
  }

  // Starts the answer to the next complete request head in `received_`.
  Step take_request(int& budget) {
    const std::size_t skipped = static_cast<std::size_t>(std::min<std::uint64_t>(skip_, received_.size()));
    received_.erase(0, skipped);
    skip_ -= skipped;
    if (skip_ > 0) return Step::Wait;

    // A head is parsed once its blank line is in, and only the bytes that came since the last
    // look are searched for it: a client that sends its head a byte at a time costs no more than
    // one that sends it at once.
    const std::size_t blank_lines = received_.find_first_not_of("\r\n");
    received_.erase(0, blank_lines == std::string::npos ? received_.size() : blank_lines);
    const std::size_t from = searched_ > 2 ? std::min(searched_ - 2, received_.size()) : 0;
    if (received_.find("\n\r\n", from) == std::string::npos && received_.find("\n\n", from) == std::string::npos) {
      searched_ = received_.size();
      if (received_.size() <= kMaxHead) return Step::Wait;
    }
    searched_ = 0;
    auto head = parse_request_head(received_, kMaxHead);
    if (!head) {
      refuse(head.error() == HeadError::TooLarge ? 431 : 400, 1);
      return Step::Next;
    }
    if (!*head) return Step::Wait;
    if (budget == 0) return Step::Yield;  // parsed again next turn: cheap beside an answer
    --budget;
    received_.erase(0, (*head)->length);
    const HttpRequest& request = (*head)->request;
    head_since_ = -1;
    auto body = request_body(request);
    // A request that names two hosts, or another server's authority, is nothing this listener
    // serves, and what follows it on the connection may not be what it seems either.
    if (!body || request.header_count("Host") > 1 || !is_media_target(request.target, server_.port)) {
      refuse(400, request.minor_version);
      return Step::Next;
    }
    skip_ = body->length;
    // Nothing after a body that cannot be framed can be read as a request, nor after one that the
    // client waits to be asked for (Expect: 100-continue) and may now never send.
    const bool close = !keeps_alive(request) || !body->readable || (body->length > 0 && request.header("Expect"));
    start_answer(request.method, server_.respond(request), request.minor_version, close);
    return Step::Next;
  }

  // A request that cannot be served as sent: answered with `status`, then the connection closes.
  void refuse(int status, int minor_version) {
    start_answer("GET", MediaResponse{status, {{"Content-Type", "text/plain; charset=utf-8"}}, "bad request", {}},
                 minor_version, /*close=*/true);
  }

  void start_answer(std::string_view method, MediaResponse response, int minor_version, bool close) {
    const bool has_body = answer_has_body(method, response.status);
    const bool has_length = std::any_of(response.headers.begin(), response.headers.end(), [](const auto& h) {
      return h.first.size() == 14 && ::strncasecmp(h.first.c_str(), "Content-Length", 14) == 0;
    });
    // Without a length, a body that is still to come can only end with the connection.
    if (!has_length && response.rest) close = true;
    std::optional<std::uint64_t> length;
    if (!has_length && !response.rest && response.status >= 200 && response.status != 204 && response.status != 304)
      length = response.body.size();
    const ConnectionField connection = close                ? ConnectionField::Close
                                       : minor_version == 0 ? ConnectionField::KeepAlive
                                                            : ConnectionField::None;
    close_after_ = close;
    pending_.push_back(answer_head(response.status, response.headers, length, connection));
    if (has_body) {
      if (!response.body.empty()) pending_.push_back(std::move(response.body));
      rest_ = std::move(response.rest);
    }
    phase_ = Phase::Writing;
  }

  // Sends what is pending, pulling the body's rest a piece at a time as the socket takes it.
  Step send_answer(int& budget) {
    while (true) {
      if (pending_.empty()) {
        if (!rest_) {
          phase_ = close_after_ ? Phase::Draining : Phase::Reading;
          begin_waiting();
          return Step::Next;
        }
        // The other connections get their turn between two pieces of a long answer.
        if (budget == 0) return Step::Yield;
        if (peer_reset()) return Step::End;  // nothing more to decrypt for a client that has gone
        --budget;
        auto piece = rest_->next();
        if (!piece) return Step::End;  // the client must not take a short body for a whole one
        if (piece->empty()) {
          rest_.reset();
          continue;
        }
        pending_.push_back(std::move(*piece));
      }
      iovec parts[kMaxIovecs];
      int count = 0;
      for (auto it = pending_.begin(); it != pending_.end() && count < kMaxIovecs; ++it, ++count) {
        const std::size_t skip = it == pending_.begin() ? sent_ : 0;
        parts[count] = iovec{it->data() + skip, it->size() - skip};
      }
      msghdr message{};
      message.msg_iov = parts;
      message.msg_iovlen = static_cast<std::size_t>(count);
      const ssize_t n = ::sendmsg(fd_.get(), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? Step::Wait : Step::End;
      }
      consume_sent(static_cast<std::size_t>(n));
      last_sent_ = g_get_monotonic_time();
    }
  }

  // Whether the client reset the connection (it closed with part of the answer unread). A client
  // that only ended its side may still read, so that is no reason to stop.
  bool peer_reset() const {
    char byte;
    const ssize_t n = ::recv(fd_.get(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
  }

  void consume_sent(std::size_t n) {
    while (n > 0) {
      const std::size_t left = pending_.front().size() - sent_;
      if (n < left) {
        sent_ += n;
        return;
      }
      n -= left;
      pending_.pop_front();
      sent_ = 0;
    }
  }

  // After a closing answer: what the client still sends is read and dropped until it closes, so
  // that unread bytes do not make the system reset the connection before the answer is read.
  bool drain() {
    char buffer[kReadSize];
    const ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0) return false;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    drained_ += static_cast<std::size_t>(n);
    return drained_ < kMaxDrain;
  }

  MediaServer::Impl& server_;
  UniqueFd fd_;
  Watch watch_;
  Phase phase_ = Phase::Reading;
  std::string received_;
  std::uint64_t skip_ = 0;       // bytes of a request body still to drop
  std::size_t searched_ = 0;     // bytes of received_ already searched for the end of a head
  std::deque<std::string> pending_;
  std::size_t sent_ = 0;  // bytes of pending_.front() already sent
  std::unique_ptr<BodyStream> rest_;
  bool close_after_ = false;
  std::size_t drained_ = 0;
  gint64 waiting_since_;     // when it last began to wait (monotonic microseconds)
  gint64 head_since_ = -1;   // when the first byte of the request it waits for came, -1 before
  gint64 last_sent_ = 0;     // when the answer it sends last got bytes out
  gint64 deadline_ = -1;     // when it is closed unless it has begun to answer, -1 for never
};

MediaServer::Impl::~Impl() {
  connections.clear();
  listen_watch.reset();
  if (accept_pause) {
    g_source_destroy(accept_pause);
    g_source_unref(accept_pause);
  }
  if (context) g_main_context_unref(context);
}

void MediaServer::Impl::serve() {
  pthread_setname_np(pthread_self(), "media-listener");
  // Every source is attached to `context` by name; it is not made the thread's default, which
  // would also make GLib create the process's global default context, with a descriptor, here.
  while (!stopping.load(std::memory_order_acquire)) g_main_context_iteration(context, TRUE);
  // Every connection ends here, on the thread that served it, with the answers it was sending.
  connections.clear();
}

MediaResponse MediaServer::Impl::respond(const HttpRequest& request) {
  const auto origin = request.header("Origin");
  if (!is_media_host(request.header("Host"), port)) return refused_host_response();
  if (is_page_preflight(request.method, origin, request.header("Access-Control-Request-Method"), page_origin))
    return preflight_response(page_origin);
  std::optional<std::string> range;
  if (auto value = request.header("Range")) range = std::string(*value);
  MediaResponse response = handler(MediaRequest{request_path(request.target), std::move(range)});
  add_framework_headers(response, origin, page_origin);
  return response;
}

// The oldest waiting connection goes first, idle or half-sent: what the page asks is being
// answered or comes at once. Failing that, an answer that has not moved for an idle deadline.
bool MediaServer::Impl::make_room() {
  const MediaConnection* victim = nullptr;
  for (const auto& [key, connection] : connections)
    if (connection->waiting() && (!victim || connection->since() < victim->since())) victim = key;
  if (!victim) {
    const gint64 stalled_before = g_get_monotonic_time() - static_cast<gint64>(limits.idle_deadline.count()) * 1000;
    for (const auto& [key, connection] : connections)
      if (connection->since() <= stalled_before && (!victim || connection->since() < victim->since())) victim = key;
  }
  if (!victim) return false;
  close(victim);
  return true;
}

void MediaServer::Impl::accept_all() {
  for (int accepted = 0; accepted < kAcceptsPerTurn; ++accepted) {
    UniqueFd fd(::accept4(listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!fd.valid()) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      // Out of descriptors or memory: the pending connection stays queued, and watching for it
      // now would wake the loop at once again. Accepting resumes a little later.
      listen_watch->want(GIOCondition(0));
      accept_pause = g_timeout_source_new(kAcceptPauseMs);
      g_source_set_callback(
          accept_pause,
          [](gpointer data) -> gboolean {
            auto* impl = static_cast<Impl*>(data);
            g_source_unref(impl->accept_pause);
            impl->accept_pause = nullptr;
            impl->listen_watch->want(G_IO_IN);
            return G_SOURCE_REMOVE;
          },
          this, nullptr);
      g_source_attach(accept_pause, context);
      return;
    }
    // At the bound, a new connection takes the place of an old one or, when every one is busy
    // answering, is closed at once.
    if (connections.size() >= limits.max_connections && !make_room()) continue;
    // Heads and small bodies go out at once, not after the client's delayed acknowledgement.
    const int on = 1;
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    auto connection = std::make_unique<MediaConnection>(*this, std::move(fd));
    const MediaConnection* key = connection.get();
    connections.emplace(key, std::move(connection));
  }
}

MediaServer::MediaServer(std::unique_ptr<Impl> impl, std::uint16_t port) : impl_(std::move(impl)), port_(port) {}

MediaServer::~MediaServer() {
  impl_->stopping.store(true, std::memory_order_release);
  g_main_context_wakeup(impl_->context);
  impl_->thread.join();
}

std::expected<std::unique_ptr<MediaServer>, std::string> MediaServer::start(Handler handler, std::string page_origin,
                                                                         ListenerLimits limits) {
  auto fail = [](const char* what) {
    return std::unexpected(std::string("cannot start the media listener: ") + what + ": " + std::strerror(errno));
  };
  auto impl = std::make_unique<Impl>();
  impl->handler = std::move(handler);
  impl->page_origin = std::move(page_origin);
  // The process may use every descriptor the system allows it, and the listener a quarter of them
  // at most, so that commands, imports and backups always find descriptors free.
  rlimit descriptors{};
  if (::getrlimit(RLIMIT_NOFILE, &descriptors) == 0 && descriptors.rlim_cur < descriptors.rlim_max) {
    descriptors.rlim_cur = descriptors.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &descriptors);
    ::getrlimit(RLIMIT_NOFILE, &descriptors);
  }
  if (descriptors.rlim_cur != RLIM_INFINITY)
    limits.max_connections = std::min<std::size_t>(limits.max_connections, descriptors.rlim_cur / 4);
  limits.max_connections = std::max<std::size_t>(limits.max_connections, 1);
  impl->limits = limits;
  impl->listener = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!impl->listener.valid()) return fail("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(impl->listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return fail("bind");
  if (::listen(impl->listener.get(), SOMAXCONN) != 0) return fail("listen");
  socklen_t size = sizeof address;
  if (::getsockname(impl->listener.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0)
    return fail("getsockname");
  impl->port = ntohs(address.sin_port);
  impl->context = g_main_context_new();
  impl->listen_watch = std::make_unique<Watch>(
      impl->context, impl->listener.get(), G_IO_IN,
      [](void* data, GIOCondition) {
        static_cast<Impl*>(data)->accept_all();
        return true;
      },
      impl.get());
  // Nothing touches the context from here on but the thread.
  Impl* served = impl.get();
  try {
    impl->thread = std::thread([served] { served->serve(); });
  } catch (const std::system_error& error) {
    return std::unexpected(std::string("cannot start the media listener: thread: ") + error.what());
  }
  const std::uint16_t port = impl->port;
  return std::unique_ptr<MediaServer>(new MediaServer(std::move(impl), port));
}

std::string MediaServer::origin() const { return media_origin(port_); }

}  // namespace ferrolanth
