/*
 * Tests the media server's policy helpers: which Host values count as the listener's own origin,
 * which headers are added to a media response, and when an OPTIONS request is answered as the
 * page's preflight. Each test calls a helper directly and checks the returned MediaResponse's
 * status, body or headers, and the local header function looks up a header by exact name.
 */
#include "shell/media_policy.hpp"

#include <gtest/gtest.h>

namespace ferrolanth {
namespace {

constexpr std::string_view kPage = "ferrolanth://localhost";

// Returns the value of the first header whose name equals the given name exactly, case included.
// So a lowercase "cache-control" is not found under "Cache-Control".
std::optional<std::string> header(const MediaResponse& r, std::string_view name) {
  for (const auto& [k, v] : r.headers)
    if (k == name) return v;
  return std::nullopt;
}

TEST(MediaHost, OnlyTheListenersOwnOrigin) {
  EXPECT_EQ(media_origin(40123), "http://127.0.0.1:40123");
  EXPECT_TRUE(is_media_host("127.0.0.1:40123", 40123));
  // Each of these is refused: another name for the same address, a missing port, the neighbouring
  // port, another host, another loopback address, and an empty value.
  for (const char* other : {"localhost:40123", "127.0.0.1", "127.0.0.1:40124", "evil.example:40123", "127.0.0.2:40123", ""})
    EXPECT_FALSE(is_media_host(std::string_view(other), 40123)) << other;
  // A request with no Host header at all is refused as well.
  EXPECT_FALSE(is_media_host(std::nullopt, 40123));
  MediaResponse refused = refused_host_response();
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, "host not allowed");
}

TEST(FrameworkHeaders, NoStoreAlwaysAndCorsOnlyForThePageOrigin) {
  MediaResponse r{200, {{"Content-Type", "image/jpeg"}}, "x"};
  add_framework_headers(r, kPage, kPage);
  EXPECT_EQ(header(r, "Cache-Control"), "no-store");
  EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "ferrolanth://localhost");
  EXPECT_EQ(header(r, "Vary"), "Origin");

  for (std::optional<std::string_view> origin : {std::optional<std::string_view>("http://localhost:1420"),
                                                 std::optional<std::string_view>("null"),
                                                 std::optional<std::string_view>()}) {
    // The response already carries a lowercase cache-control. The size staying at 1 shows that no
    // second Cache-Control, no CORS grant and no Vary header are added for a foreign origin, the
    // literal "null" origin or no origin at all.
    MediaResponse other{200, {{"cache-control", "no-store"}}, "x"};
    add_framework_headers(other, origin, kPage);
    EXPECT_EQ(other.headers.size(), 1u);  // its own Cache-Control kept, no CORS grant
    EXPECT_FALSE(header(other, "Access-Control-Allow-Origin").has_value());
  }
}

TEST(Preflight, AnsweredOnlyForThePageOrigin) {
  EXPECT_TRUE(is_page_preflight("OPTIONS", kPage, "GET", kPage));
  EXPECT_FALSE(is_page_preflight("OPTIONS", "http://evil", "GET", kPage));
  // With the third argument absent, an OPTIONS request from the page's own origin is still not
  // treated as a preflight.
  EXPECT_FALSE(is_page_preflight("OPTIONS", kPage, std::nullopt, kPage));
  // Only the OPTIONS method qualifies.
  EXPECT_FALSE(is_page_preflight("GET", kPage, "GET", kPage));
  MediaResponse r = preflight_response(kPage);
  EXPECT_EQ(r.status, 204);
  EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "ferrolanth://localhost");
  EXPECT_EQ(header(r, "Access-Control-Allow-Headers"), "Range");
}

}  // namespace
}  // namespace ferrolanth
