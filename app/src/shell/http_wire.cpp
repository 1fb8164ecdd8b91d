/*
 * Reads HTTP/1.x request heads from buffered bytes and writes answer heads, with no socket code.
 * parse_request_head scans the buffer line by line up to the blank line and fills a ParsedHead.
 * Its length tells the caller where the body or the next request starts. request_body, keeps_alive
 * and request_path then read that request. answer_head writes a status line and fields for the
 * reply. Small local helpers handle tokens, case-insensitive comparison, blank trimming and
 * comma-separated lists.
 */
#include "shell/http_wire.hpp"

#include <strings.h>

#include <algorithm>
#include <charconv>

namespace ferrolanth {
namespace {

// RFC 9110 tchar.
bool is_tchar(char c) {
  // The tchar set is ASCII digits and letters plus the punctuation listed below; anything else, a
  // space or a colon included, ends a token.
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// An empty string is not a token, so a request line starting with a space, or a field line
// starting with ":", is rejected.
bool is_token(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_tchar); }

// The sizes are compared first, so strncasecmp reads no more than `a.size()` bytes of either view.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Only spaces and tabs are trimmed; an all-blank string gives an empty view, e.g. " a b\t" gives
// "a b".
std::string_view trim_blanks(std::string_view s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// Whether the comma-separated list `value` holds `option`, compared without regard to case.
bool list_holds(std::string_view value, std::string_view option) {
  // Each comma-separated element is trimmed and compared in turn; the last element is the rest
  // after the final comma (substr with npos). Example: "Upgrade, Keep-Alive" holds "keep-alive".
  while (!value.empty()) {
    const auto comma = value.find(',');
    if (equals_ignoring_case(trim_blanks(value.substr(0, comma)), option)) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

// "METHOD SP target SP HTTP/1.x", single spaces only.
bool parse_request_line(std::string_view line, HttpRequest& request) {
  // Example "GET /a HTTP/1.1": spaces at 3 and 6 give method "GET", target "/a" and version
  // "HTTP/1.1". A doubled space gives an empty target, and a third space falls into the version,
  // making it longer than 8, so both fail.
  const auto first_space = line.find(' ');
  if (first_space == std::string_view::npos) return false;
  const auto second_space = line.find(' ', first_space + 1);
  if (second_space == std::string_view::npos) return false;
  const std::string_view method = line.substr(0, first_space);
  const std::string_view target = line.substr(first_space + 1, second_space - first_space - 1);
  const std::string_view version = line.substr(second_space + 1);
  if (!is_token(method) || target.empty()) return false;
  // Spaces, control bytes and DEL are not allowed in the target.
  if (std::any_of(target.begin(), target.end(), [](char c) { return c <= ' ' || c == 0x7F; })) return false;
  // Only one minor digit is accepted; it is stored as a number, so "HTTP/1.0" gives 0.
  if (version.size() != 8 || version.substr(0, 7) != "HTTP/1." || version[7] < '0' || version[7] > '9') return false;
  request.method = method;
  request.target = target;
  request.minor_version = version[7] - '0';
  return true;
}

// Only the first colon splits the line, so a value may hold colons ("Host: h:80"). A space before
// the colon makes the name a non-token and fails. An empty value is kept as an empty string.
bool parse_field_line(std::string_view line, HttpRequest& request) {
  const auto colon = line.find(':');
  if (colon == std::string_view::npos || !is_token(line.substr(0, colon))) return false;
  request.headers.emplace_back(line.substr(0, colon), trim_blanks(line.substr(colon + 1)));
  return true;
}

// A status that is not in this table still goes out with its number and "Unknown".
std::string_view reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "Unknown";
  }
}

}  // namespace

// Fields are searched in the order received and the first match wins; repeated fields are not
// merged.
std::optional<std::string_view> HttpRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (equals_ignoring_case(key, name)) return std::string_view(value);
  return std::nullopt;
}

std::size_t HttpRequest::header_count(std::string_view name) const {
  return static_cast<std::size_t>(
      std::count_if(headers.begin(), headers.end(), [&](const auto& field) { return equals_ignoring_case(field.first, name); }));
}

// `at` is where the next line starts. Each line must end with an LF at an index below `max_head`,
// so the whole head, its blank line included, must fit in `max_head` bytes. Example: with
// `max_head` 8192, a final LF at index 8192 is TooLarge.
std::expected<std::optional<ParsedHead>, HeadError> parse_request_head(std::string_view received,
                                                                       std::size_t max_head) {
  ParsedHead parsed;
  bool have_request_line = false;
  std::size_t at = 0;
  while (true) {
    const auto newline = received.find('\n', at);
    if (newline == std::string_view::npos) {
      // No full line has arrived yet: wait for more bytes, unless the buffer is already past the
      // limit.
      if (received.size() > max_head) return std::unexpected(HeadError::TooLarge);
      return std::nullopt;
    }
    if (newline >= max_head) return std::unexpected(HeadError::TooLarge);
    std::string_view line = received.substr(at, newline - at);
    at = newline + 1;
    // Only one CR right before the LF is stripped; any other CR left in the line is malformed.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find_first_of(std::string_view("\r\0", 2)) != std::string_view::npos)
      return std::unexpected(HeadError::Malformed);
    if (!have_request_line) {
      if (line.empty()) continue;  // blank lines before a request are allowed
      if (!parse_request_line(line, parsed.request)) return std::unexpected(HeadError::Malformed);
      have_request_line = true;
      continue;
    }
    if (line.empty()) break;
    // A field line that starts with a blank would continue the previous field (obsolete folding),
    // which is refused rather than joined.
    if (line.front() == ' ' || line.front() == '\t') return std::unexpected(HeadError::Malformed);  // folding
    if (!parse_field_line(line, parsed.request)) return std::unexpected(HeadError::Malformed);
  }
  // The length includes the blank line. For example, "GET / HTTP/1.1\r\n\r\n" gives 18, and any
  // bytes after it are left for the caller.
  parsed.length = at;
  return parsed;
}

std::expected<RequestBody, HeadError> request_body(const HttpRequest& request) {
  RequestBody body;
  // Any Transfer-Encoding at all, whatever its value, makes the body unreadable, and
  // Content-Length is then not looked at.
  if (request.header("Transfer-Encoding")) {
    body.readable = false;
    return body;
  }
  std::optional<std::uint64_t> length;
  for (const auto& [key, value] : request.headers) {
    if (!equals_ignoring_case(key, "Content-Length")) continue;
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    // from_chars for an unsigned type refuses signs and blanks, and a value beyond 64 bits fails
    // with an error; any of these makes the head malformed.
    if (value.empty() || ec != std::errc() || end != value.data() + value.size() || value.front() == '+')
      return std::unexpected(HeadError::Malformed);
    // Repeated Content-Length fields are accepted when they agree as numbers ("5" and "05"), and
    // malformed when they differ.
    if (length && *length != n) return std::unexpected(HeadError::Malformed);
    length = n;
  }
  body.length = length.value_or(0);
  return body;
}

bool keeps_alive(const HttpRequest& request) {
  const std::string_view connection = request.header("Connection").value_or("");
  // HTTP/1.0 closes by default; any other minor digit is treated like 1.1, which stays open unless
  // "close" is listed.
  if (request.minor_version == 0) return list_holds(connection, "keep-alive");
  return !list_holds(connection, "close");
}

std::string request_path(std::string_view target) {
  if (target.size() > 7 && equals_ignoring_case(target.substr(0, 7), "http://")) {
    const auto slash = target.find('/', 7);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  // The query is cut at the first "?"; nothing is percent-decoded.
  return std::string(target.substr(0, target.find('?')));
}

bool answer_has_body(std::string_view method, int status) {
  // A status below 200 is a 1xx and has no body.
  return method != "HEAD" && status >= 200 && status != 204 && status != 304;
}

std::string answer_head(int status, const HeaderList& headers, std::optional<std::uint64_t> content_length,
                        ConnectionField connection) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason_phrase(status)) + "\r\n";
  for (const auto& [name, value] : headers) {
    // Fields that fail the check are dropped without notice; the other fields keep their order.
    if (!is_token(name) || value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) continue;
    head += name;
    head += ": ";
    head += value;
    head += "\r\n";
  }
  // Content-Length and Connection are written after the caller's fields, and only as the arguments
  // ask; ConnectionField::None writes no Connection field.
  if (content_length) head += "Content-Length: " + std::to_string(*content_length) + "\r\n";
  if (connection == ConnectionField::Close) head += "Connection: close\r\n";
  if (connection == ConnectionField::KeepAlive) head += "Connection: keep-alive\r\n";
  head += "\r\n";
  return head;
}

}  // namespace ferrolanth
