/*
 * Tests the page protocol handler against the context the program generates: the
 * Content-Security-Policy string built from the context's script hash and a given media origin,
 * and the responses serve_page_request gives for the page shell, for unknown paths and for other
 * embedded assets. Only the page shell carries the policy header. The last test swaps in its own
 * two-entry asset table so that a non-page asset can be served.
 */
#include "shell/page_protocol.hpp"

#include <gtest/gtest.h>

namespace ferrolanth {
namespace {

// Builds the shipped context, and reports a failed build against the calling test.
AppContext generated() {
  auto ctx = build_generated_context();
  EXPECT_TRUE(ctx.has_value());
  return *ctx;
}

TEST(ContentSecurityPolicy, PutsTheMediaOriginInImagesAndMediaAndTheHashInScripts) {
  AppContext ctx = generated();
  // The media origin appears only in img-src and media-src, and the script hash only in
  // script-src.
  EXPECT_EQ(content_security_policy(ctx, "http://127.0.0.1:40123"),
            "default-src 'self'; script-src 'self' " + ctx.script_hash +
                "; style-src 'self' 'unsafe-inline'; img-src 'self' http://127.0.0.1:40123 data:; media-src 'self' "
                "http://127.0.0.1:40123; connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'");
}

TEST(ServePageRequest, ServesThePageShellWithThePolicy) {
  AppContext ctx = generated();
  // The root path "/" and the empty path both serve the same bytes as "/index.html".
  for (const char* path : {"/index.html", "/", ""}) {
    PageResponse r = serve_page_request(ctx, path, "http://127.0.0.1:1");
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.mime, "text/html");
    EXPECT_EQ(r.body, find_asset(ctx, "/index.html")->bytes);
    ASSERT_EQ(r.headers.size(), 1u);
    EXPECT_EQ(r.headers[0].first, "Content-Security-Policy");
    EXPECT_EQ(r.headers[0].second, content_security_policy(ctx, "http://127.0.0.1:1"));
  }
}

TEST(ServePageRequest, PathsOutsideTheTableAreNotFound) {
  AppContext ctx = generated();
  // Lookup is exact: a trailing slash, a different letter case, a ".." segment, a folder path and
  // a path without its leading slash all miss.
  for (const char* path : {"/favicon.ico", "/index.html/", "/INDEX.HTML", "/../index.html", "/assets/", "index.html"}) {
    PageResponse r = serve_page_request(ctx, path, "http://127.0.0.1:1");
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_TRUE(r.headers.empty());
  }
}

TEST(ServePageRequest, OtherFilesCarryTheirTypeAndNoPolicy) {
  static constexpr EmbeddedAsset kAssets[] = {
      {"/index.html", "text/html", "<html></html>"},
      {"/assets/index-abc.js", "text/javascript", "console.log(1)"},
  };
  AppContext ctx = generated();
  // Replaces the generated table so that a script asset can be requested.
  ctx.assets = kAssets;
  PageResponse r = serve_page_request(ctx, "/assets/index-abc.js", "http://127.0.0.1:1");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.mime, "text/javascript");
  EXPECT_EQ(r.body, "console.log(1)");
  // Assets other than the page shell get their table MIME type and no Content-Security-Policy.
  EXPECT_TRUE(r.headers.empty());
}

}  // namespace
}  // namespace ferrolanth
