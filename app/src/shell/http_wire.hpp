// shell/http_wire.hpp
// The HTTP/1.1 framing of the media listener, free of sockets: reading one request head from the
// bytes received so far, and writing the head of an answer. It reads what a web view and a plain
// client send (a request line, header fields, an optional body framed by Content-Length) and
// never rewrites an answer: the status and the headers go out as given, in their order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ferrolanth {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;
  std::string target;  // the request target as sent, not decoded
  int minor_version = 1;  // HTTP/1.<minor_version>
  HeaderList headers;     // in the order received, values without surrounding blanks

  // The value of the first field named `name` (compared without regard to case), if any.
  [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const;
  // How many fields are named `name` (compared without regard to case).
  [[nodiscard]] std::size_t header_count(std::string_view name) const;
};

enum class HeadError {
  Malformed,  // not an HTTP/1.x request head: answered 400, then the connection closes
  TooLarge,   // no end of head within the limit: answered 431, then the connection closes
};

struct ParsedHead {
  HttpRequest request;
  std::size_t length;  // bytes of `received` that the head took, its blank line included
};

// The request head at the start of `received`: none while its blank line has not arrived (and
// `received` is within `max_head` bytes). Empty lines before the request line are skipped; lines
// may end with CRLF or LF alone. Malformed for a request line other than "METHOD SP target SP
// HTTP/1.x", a field line without a token name directly followed by ":", a folded field line, or
// a CR or NUL byte inside a line. Other bytes in field values are kept as they are.
[[nodiscard]] std::expected<std::optional<ParsedHead>, HeadError> parse_request_head(std::string_view received,
                                                                                     std::size_t max_head);

// How the request's own body follows its head.
struct RequestBody {
  std::uint64_t length = 0;   // bytes to skip before the next request
  bool readable = true;       // false for a transfer coding: nothing after the head can be framed
};

// The body framing of `request`: its Content-Length (0 without one), or unreadable when it has a
// Transfer-Encoding. Malformed for a Content-Length that is not decimal digits or for several that
// differ.
[[nodiscard]] std::expected<RequestBody, HeadError> request_body(const HttpRequest& request);

// Whether the client keeps the connection open after the answer: HTTP/1.1 unless its Connection
// field holds "close", HTTP/1.0 only when it holds "keep-alive".
[[nodiscard]] bool keeps_alive(const HttpRequest& request);

// The path of a request target without its query: the target itself in origin form ("/a/b?q"
// gives "/a/b"), the part after the authority in absolute form ("http://h:1/a?q" gives "/a", "/"
// when nothing follows the authority), anything else as sent.
[[nodiscard]] std::string request_path(std::string_view target);

// Whether an answer with `status` to `method` carries a body on the wire (not for HEAD, 1xx, 204
// and 304).
[[nodiscard]] bool answer_has_body(std::string_view method, int status);

// The head of an answer: "HTTP/1.1 status reason", the fields of `headers` in their order, then a
// Content-Length of `content_length` when given, then "Connection: close" or "Connection:
// keep-alive" when `connection` says so, then the blank line. A field whose name is not a token or
// whose value holds a CR, LF or NUL byte cannot be written safely and is left out.
enum class ConnectionField { None, Close, KeepAlive };
[[nodiscard]] std::string answer_head(int status, const HeaderList& headers,
                                      std::optional<std::uint64_t> content_length, ConnectionField connection);

}  // namespace ferrolanth
