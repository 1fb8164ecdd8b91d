// support/raw_http.hpp
// A bare HTTP/1.1 client over a blocking loopback socket: it sends exactly the bytes it is given
// and reads answers as they arrive, so nothing on the client side rewrites what the server sent.
// Every read gives up after a few seconds, so that a server that stops answering fails a test
// instead of hanging it.
#pragma once

#include <arpa/inet.h>
#include <strings.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/eventually.hpp"

namespace ferrolanth::test {

using RawHeaders = std::vector<std::pair<std::string, std::string>>;

struct RawAnswer {
  int status = 0;
  RawHeaders headers;  // in the order received
  std::string body;    // as many bytes as Content-Length said, or fewer when `complete` is false
  bool complete = true;  // false when the connection ended before the body did

  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [key, value] : headers)
      if (key.size() == name.size() && ::strncasecmp(key.data(), name.data(), name.size()) == 0) return value;
    return std::nullopt;
  }
};

// "GET path HTTP/1.1" with the listener's own Host, then `fields` (each "Name: value"), then the
// blank line.
inline std::string request_text(std::uint16_t port, std::string_view path, const std::vector<std::string>& fields = {},
                                std::string_view method = "GET") {
  std::string text = std::string(method) + " " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                     std::to_string(port) + "\r\n";
  for (const auto& field : fields) text += field + "\r\n";
  return text + "\r\n";
}

class RawClient {
 public:
  explicit RawClient(std::uint16_t port, long timeout_seconds = kDeadline.count()) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (fd_ < 0) throw std::runtime_error("socket failed");
    timeval timeout{static_cast<time_t>(timeout_seconds), 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd_);
      throw std::runtime_error(std::string("connect failed: ") + std::strerror(errno));
    }
  }
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  int fd() const { return fd_; }

  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw std::runtime_error("send failed");
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // Reads one answer; its body is read by its Content-Length unless `with_body` is false (the
  // answer to a HEAD request) or it has none. Throws when no complete head arrives.
  RawAnswer read_answer(bool with_body = true) {
    RawAnswer answer = read_head();
    const auto length = answer.header("Content-Length");
    if (with_body && length) {
      const std::uint64_t received =
          read_body(std::stoull(*length), [&](std::string_view bytes) { answer.body.append(bytes); });
      answer.complete = received == std::stoull(*length);
    }
    return answer;
  }

  // Hands the next `length` bytes to `sink` as they arrive, without keeping them; gives how many
  // came before the connection ended (`length` when it did not).
  std::uint64_t read_body(std::uint64_t length, const std::function<void(std::string_view)>& sink) {
    std::uint64_t received = 0;
    while (received < length) {
      if (!buffer_.empty()) {
        const auto taken = static_cast<std::size_t>(std::min<std::uint64_t>(length - received, buffer_.size()));
        sink(std::string_view(buffer_).substr(0, taken));
        buffer_.erase(0, taken);
        received += taken;
        continue;
      }
      // The rest of a body is received straight into one large buffer, as a browser would,
      // rather than through the buffer of heads.
      if (direct_.empty()) direct_.resize(1 << 20);
      const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(length - received, direct_.size()));
      const ssize_t n = ::recv(fd_, direct_.data(), wanted, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      sink(std::string_view(direct_.data(), static_cast<std::size_t>(n)));
      received += static_cast<std::uint64_t>(n);
    }
    return received;
  }

  // Reads the status line and fields of one answer, leaving its body unread.
  RawAnswer read_head() {
    std::size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos)
      if (!fill()) throw std::runtime_error("the connection ended before an answer head: [" + buffer_ + "]");
    RawAnswer answer;
    std::string_view head(buffer_.data(), end);
    std::size_t line_end = head.find("\r\n");
    const std::string_view status_line = head.substr(0, line_end);
    if (status_line.substr(0, 9) != "HTTP/1.1 ") throw std::runtime_error("not an HTTP/1.1 status line");
    answer.status = std::atoi(std::string(status_line.substr(9, 3)).c_str());
    while (line_end != std::string_view::npos) {
      head.remove_prefix(line_end + 2);
      line_end = head.find("\r\n");
      const std::string_view line = head.substr(0, line_end);
      const auto colon = line.find(": ");
      if (colon == std::string_view::npos) throw std::runtime_error("malformed field line");
      answer.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
    }
    buffer_.erase(0, end + 4);
    return answer;
  }

  // Sends one request and reads its answer.
  RawAnswer exchange(std::string_view request, bool with_body = true) {
    send(request);
    return read_answer(with_body);
  }

  // Whether the server ends the connection with nothing more sent (within the read timeout).
  bool ends_without_more() {
    if (!buffer_.empty()) return false;
    char byte;
    return ::recv(fd_, &byte, 1, 0) == 0;
  }

 private:
  bool fill() {
    char chunk[65536];
    while (true) {
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      buffer_.append(chunk, static_cast<std::size_t>(n));
      return true;
    }
  }

  int fd_;
  std::string buffer_;  // received and not yet read
  std::string direct_;  // room for bodies
};

}  // namespace ferrolanth::test
