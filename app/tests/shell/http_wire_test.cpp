/*
 * Checks the HTTP/1.x wire helpers through their results alone. parse_request_head turns raw bytes
 * into an HttpRequest plus the number of bytes the head took, or an empty result while the blank
 * line is still missing, or a HeadError (TooLarge or Malformed). request_body and keeps_alive take
 * a parsed request and decide its body framing and whether the connection is reused. request_path
 * reduces a target to its path. answer_head and answer_has_body build the reply side.
 */
#include "shell/http_wire.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ferrolanth {
namespace {

TEST(RequestHead, ReadsTheRequestLineAndFieldsInOrder) {
  // Leading empty lines are skipped, spaces and tabs around a value are trimmed, an empty value is
  // kept, and a repeated name keeps both fields in order. The trailing "GET /next" belongs to the
  // next request.
  const std::string bytes = "\r\nGET /stream/t?x=1 HTTP/1.1\r\nHost: 127.0.0.1:9\r\nRange:  bytes=0-9 \t\r\n"
                            "X-Empty:\r\nrange: second\r\n\r\nGET /next";
  auto parsed = parse_request_head(bytes, 1024);
  ASSERT_TRUE(parsed.has_value());
  // The result has two layers: the outer one holds a HeadError, and the inner one stays empty
  // until the head is complete.
  ASSERT_TRUE(parsed->has_value());
  const HttpRequest& request = (*parsed)->request;
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/stream/t?x=1");
  EXPECT_EQ(request.minor_version, 1);
  EXPECT_EQ(request.headers, (HeaderList{{"Host", "127.0.0.1:9"}, {"Range", "bytes=0-9"}, {"X-Empty", ""},
                                         {"range", "second"}}));
  // The lookup ignores case and returns the first matching field, so the later "range: second" is
  // never seen.
  EXPECT_EQ(request.header("RANGE"), "bytes=0-9");  // the first, whatever the case
  EXPECT_FALSE(request.header("Origin").has_value());
  // length counts through the blank line, so what remains is exactly the next pipelined request.
  EXPECT_EQ(bytes.substr((*parsed)->length), "GET /next");

  // Lines may end with LF alone; bytes other than CR and NUL stay in values as they are.
  auto bare = parse_request_head("HEAD / HTTP/1.0\nRange: bytes=\x01\xC3\xA9\n\n", 1024);
  ASSERT_TRUE(bare.has_value() && bare->has_value());
  EXPECT_EQ((*bare)->request.minor_version, 0);
  EXPECT_EQ((*bare)->request.header("Range"), "bytes=\x01\xC3\xA9");
}

TEST(RequestHead, WaitsForTheBlankLineWithinItsLimit) {
  // None of these holds a complete blank line; the last one ends in a lone CR. Each must mean
  // "wait for more bytes", not an error.
  for (const char* partial : {"", "\r\n", "GET / HTTP/1.1", "GET / HTTP/1.1\r\nHost: x\r\n", "GET / HTTP/1.1\r\n\r"}) {
    auto parsed = parse_request_head(partial, 1024);
    ASSERT_TRUE(parsed.has_value()) << partial;
    EXPECT_FALSE(parsed->has_value()) << partial;
  }
  const std::string long_field = "GET / HTTP/1.1\r\nX: " + std::string(2000, 'a');
  // The limit applies while waiting: 2000 bytes with no blank line under a 1024 limit already
  // fails, and so does the finished head. A 4096 limit accepts it.
  EXPECT_EQ(parse_request_head(long_field, 1024).error(), HeadError::TooLarge);
  EXPECT_EQ(parse_request_head(long_field + "\r\n\r\n", 1024).error(), HeadError::TooLarge);
  EXPECT_TRUE(parse_request_head(long_field + "\r\n\r\n", 4096)->has_value());
}

TEST(RequestHead, RefusesWhatIsNotAnHttp1Head) {
  // The cases cover a doubled or leading space, a trailing space, a missing version, versions
  // other than 1.x, lowercase "http", a non-token method, a control byte in the target, a missing
  // colon, a space before the colon, an empty name, a folded line, a bare CR and a NUL. The
  // explicit length of 22 keeps the NUL in the string.
  for (const std::string& bad : std::vector<std::string>{"GET  / HTTP/1.1", "GET / HTTP/1.1 ", "GET /", "GET / HTTP/2.0", "GET / HTTP/1.x",
                          "GET / http/1.1", "G(T / HTTP/1.1", " GET / HTTP/1.1", "GET /a\x01 HTTP/1.1",
                          "GET / HTTP/1.1\r\nNo colon", "GET / HTTP/1.1\r\nName : value",
                          "GET / HTTP/1.1\r\n: value", "GET / HTTP/1.1\r\nA: b\r\n folded",
                          "GET / HTTP/1.1\r\nA: b\rc", std::string("GET / HTTP/1.1\r\nA: b\0c", 22)}) {
    SCOPED_TRACE(bad);
    // The blank line is added so each head is complete and fails only for its form.
    EXPECT_EQ(parse_request_head(bad + "\r\n\r\n", 1024).error(), HeadError::Malformed);
  }
}

// Builds a GET of "/" directly, so framing rules are tested apart from parsing.
HttpRequest with_fields(int minor_version, HeaderList headers) {
  HttpRequest request;
  request.method = "GET";
  request.target = "/";
  request.minor_version = minor_version;
  request.headers = std::move(headers);
  return request;
}

TEST(RequestHead, FramesItsBodyAndConnection) {
  // Without Content-Length the body length is 0. Repeated equal values are accepted, and chunked
  // Transfer-Encoding marks the body unreadable even when a length is given.
  EXPECT_EQ(request_body(with_fields(1, {}))->length, 0u);
  EXPECT_EQ(request_body(with_fields(1, {{"Content-Length", "12"}, {"content-length", "12"}}))->length, 12u);
  EXPECT_FALSE(request_body(with_fields(1, {{"Transfer-Encoding", "chunked"}, {"Content-Length", "3"}}))->readable);
  for (const char* bad : {"", "-1", "+1", "1 2", "0x10", "99999999999999999999"})
    EXPECT_EQ(request_body(with_fields(1, {{"Content-Length", bad}})).error(), HeadError::Malformed) << bad;
  EXPECT_EQ(request_body(with_fields(1, {{"Content-Length", "1"}, {"Content-Length", "2"}})).error(),
            HeadError::Malformed);

  // HTTP/1.1 keeps the connection unless a "close" token appears; 1.0 keeps it only with
  // "keep-alive". Tokens are comma-separated, space-trimmed and compared without case, and
  // "closed" is not "close".
  const struct {
    int minor;
    const char* connection;
    bool kept;
  } cases[] = {{1, nullptr, true},           {1, "close", false},      {1, "Keep-Alive, CLOSE", false},
               {1, "keep-alive", true},      {0, nullptr, false},      {0, "keep-alive", true},
               {0, "Upgrade , Keep-Alive", true}, {1, "closed", true}};
  for (const auto& c : cases) {
    HeaderList fields;
    if (c.connection) fields.emplace_back("Connection", c.connection);
    EXPECT_EQ(keeps_alive(with_fields(c.minor, fields)), c.kept) << c.minor << " " << (c.connection ? c.connection : "");
  }
}

// An absolute-form target loses its scheme (in any case) and authority, and an empty path becomes
// "/". Percent-escapes and doubled slashes stay as sent, and "*" passes through.
TEST(RequestTarget, GivesThePathAsSentWithoutItsQuery) {
  const struct {
    const char* target;
    const char* path;
  } cases[] = {{"/stream/t", "/stream/t"},         {"/stream/t?x=1", "/stream/t"},
               {"//stream/%2Ft", "//stream/%2Ft"}, {"http://127.0.0.1:9/thumb/t?a", "/thumb/t"},
               {"HTTP://h", "/"},                  {"*", "*"}};
  for (const auto& c : cases) EXPECT_EQ(request_path(c.target), c.path) << c.target;
}

TEST(AnswerHead, WritesTheFieldsAsGivenAndOnlyWhatFramingNeeds) {
  const HeaderList fields{{"Accept-Ranges", "bytes"}, {"Content-Length", "5"}, {"Content-Type", "video/mp4"}};
  // Fields are written in the given order. A given length is appended after them, followed by the
  // Connection field; nullopt and None add nothing.
  EXPECT_EQ(answer_head(206, fields, std::nullopt, ConnectionField::None),
            "HTTP/1.1 206 Partial Content\r\nAccept-Ranges: bytes\r\nContent-Length: 5\r\nContent-Type: video/mp4\r\n\r\n");
  EXPECT_EQ(answer_head(403, {{"Content-Type", "text/plain"}}, 12, ConnectionField::Close),
            "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain\r\nContent-Length: 12\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(answer_head(204, {}, std::nullopt, ConnectionField::KeepAlive),
            "HTTP/1.1 204 No Content\r\nConnection: keep-alive\r\n\r\n");
  // A field that would break the framing is left out.
  EXPECT_EQ(answer_head(200, {{"Content-Type", "a\r\nX-Injected: 1"}, {"Bad Name", "v"}, {"Ok", "v"}}, 0,
                        ConnectionField::None),
            "HTTP/1.1 200 OK\r\nOk: v\r\nContent-Length: 0\r\n\r\n");

  // Only HEAD and the statuses 204 and 304 give an answer with no body.
  EXPECT_TRUE(answer_has_body("GET", 200));
  EXPECT_TRUE(answer_has_body("POST", 404));
  EXPECT_FALSE(answer_has_body("HEAD", 200));
  EXPECT_FALSE(answer_has_body("GET", 204));
  EXPECT_FALSE(answer_has_body("GET", 304));
}

}  // namespace
}  // namespace ferrolanth
