/*
 * Tests build_generated_context, which yields the application's built-in configuration, and
 * make_context, which checks raw ContextData and builds a context from it, together with the
 * checks it uses (parse_semver, is_http_url) and user_script_pattern. The expectations pin the
 * configured identity, the single main window, icons, the nine-directive content security policy,
 * embedded assets and scripts, and the capability list.
 */
#include "shell/context.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace ferrolanth {
namespace {

TEST(GeneratedContext, HoldsTheConfiguredIdentityWindowAndIcons) {
  auto ctx = build_generated_context();
  // Streams the error so a failed build shows its reason.
  ASSERT_TRUE(ctx.has_value()) << ctx.error();
  EXPECT_EQ(ctx->product_name, "Ferrolanth");
  EXPECT_EQ(ctx->version_text, "0.1.0");
  EXPECT_EQ(ctx->version, (SemVer{0, 1, 0, "", ""}));
  EXPECT_EQ(ctx->description, "Ferrolanth - local encrypted media vault");
  EXPECT_EQ(ctx->package_name, "ferrolanth");
  EXPECT_TRUE(ctx->identifier.starts_with("app.ferrolanth"));
  ASSERT_EQ(ctx->windows.size(), 1u);
  const WindowData& w = ctx->windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Ferrolanth");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.width, 1000);
  EXPECT_EQ(w.height, 700);
  EXPECT_TRUE(w.drag_drop_enabled);
  EXPECT_EQ(ctx->bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                                         "icons/icon.icns", "icons/icon.ico"}));
  // 4096 bytes is 32 x 32 pixels at 4 bytes of RGBA each, the size make_context requires.
  EXPECT_EQ(ctx->window_icon_rgba.size(), 4096u);
}

TEST(GeneratedContext, DevelopmentAddressOnlyInDevelopmentBuilds) {
  auto ctx = build_generated_context();
  ASSERT_TRUE(ctx.has_value());
#ifdef FERROLANTH_DEV_BUILD
  ASSERT_TRUE(ctx->dev_url.has_value());
  EXPECT_EQ(*ctx->dev_url, "http://localhost:1420/");
#else
  EXPECT_FALSE(ctx->dev_url.has_value());
#endif
}

TEST(GeneratedContext, PolicyHasItsNineDirectivesInOrder) {
  auto ctx = build_generated_context();
  ASSERT_TRUE(ctx.has_value());
  std::vector<std::string> names;
  for (const auto& d : ctx->csp) names.push_back(d.name);
  EXPECT_EQ(names, (std::vector<std::string>{"default-src", "script-src", "style-src", "img-src", "media-src",
                                             "connect-src", "object-src", "base-uri", "form-action"}));
  // Index 3 is img-src in the order checked above; the media origin stays as the literal text
  // $MEDIA_ORIGIN in the context.
  EXPECT_EQ(ctx->csp[3].sources, (std::vector<std::string>{"'self'", "$MEDIA_ORIGIN", "data:"}));
  EXPECT_TRUE(ctx->script_hash.starts_with("'sha256-"));
  // 44 is the base64 length of a 32-byte SHA-256 digest: 32 bytes round up to 11 groups of 3, each
  // written as 4 characters.
  EXPECT_EQ(ctx->script_hash.size(), std::string("'sha256-'").size() + 44);
}

TEST(GeneratedContext, EmbedsThePageShellAndTheScripts) {
  auto ctx = build_generated_context();
  ASSERT_TRUE(ctx.has_value());
  const EmbeddedAsset* index = find_asset(*ctx, "/index.html");
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->mime, "text/html");
  EXPECT_NE(index->bytes.find("<html"), std::string_view::npos);
  for (const EmbeddedAsset& a : ctx->assets) EXPECT_TRUE(a.path.starts_with("/")) << a.path;
  // A path that was not embedded yields nullptr rather than a fallback asset.
  EXPECT_EQ(find_asset(*ctx, "/favicon.ico"), nullptr);
  EXPECT_NE(ctx->bridge_script.find("__FERROLANTH__"), std::string_view::npos);
  EXPECT_NE(ctx->opener_script.find("plugin:opener|open_url"), std::string_view::npos);
}

TEST(GeneratedContext, GrantsTheMainWindowItsThreePermissionSets) {
  auto ctx = build_generated_context();
  ASSERT_TRUE(ctx.has_value());
  ASSERT_EQ(ctx->capabilities.size(), 1u);
  EXPECT_EQ(ctx->capabilities[0].windows, (std::vector<std::string>{"main"}));
  EXPECT_EQ(ctx->capabilities[0].permissions,
            (std::vector<std::string>{"core:default", "dialog:default", "opener:default"}));
}

ContextData valid_data() {
  // Static, so whatever a ContextData keeps of the icon and windows stays valid after this helper
  // returns.
  static const std::string icon(4096, '\0');
  static constexpr WindowData kWindows[] = {{"main", "T", "index.html", 10, 10, true}};
  ContextData d{};
  d.product_name = "P";
  d.version = "1.2.3";
  d.windows = kWindows;
  d.window_icon_rgba = icon;
  return d;
}

TEST(MakeContext, RefusesTextsThatDoNotParse) {
  static const std::string small_icon(100, '\0');
  static constexpr WindowData kBadLabel[] = {{"main window", "T", "index.html", 10, 10, true}};
  struct Case {
    const char* what;
    ContextData data;
    const char* error;
  };
  std::vector<Case> cases;
  // Each case starts from valid data and changes exactly one field, so the error can come only
  // from that field.
  ContextData d = valid_data();
  // Missing its patch number.
  d.version = "0.1";
  cases.push_back({"version", d, "invalid version \"0.1\""});
  d = valid_data();
  d.dev_url = "localhost:1420";
  cases.push_back({"dev url", d, "invalid development URL \"localhost:1420\""});
  d = valid_data();
  d.windows = kBadLabel;
  cases.push_back({"label", d, "invalid window label \"main window\""});
  d = valid_data();
  d.window_icon_rgba = small_icon;
  cases.push_back({"icon", d, "the window icon is not 32 x 32 RGBA"});
  for (const auto& c : cases) {
    auto ctx = make_context(c.data);
    ASSERT_FALSE(ctx.has_value()) << c.what;
    EXPECT_EQ(ctx.error(), c.error);
  }
  // The unchanged data is accepted, showing the refusals above come from the altered fields.
  EXPECT_TRUE(make_context(valid_data()).has_value());
}

TEST(ParseSemver, AcceptsOnlyFullVersions) {
  EXPECT_EQ(parse_semver("0.1.0"), (SemVer{0, 1, 0, "", ""}));
  EXPECT_EQ(parse_semver("1.20.3-rc.1+build.5"), (SemVer{1, 20, 3, "rc.1", "build.5"}));
  // Refused: too few or too many parts, a leading zero, a non-numeric part, an empty pre-release
  // or build after '-' or '+', a sign, and an empty middle part.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3+", "-1.2.3", "1..3"})
    EXPECT_FALSE(parse_semver(bad).has_value()) << bad;
}

TEST(IsHttpUrl, NeedsSchemeAndHost) {
  for (const char* good : {"http://localhost:1420/", "https://example.org", "http://127.0.0.1:8080/x?y"})
    EXPECT_TRUE(is_http_url(good)) << good;
  // Refused: no scheme, a scheme other than http or https, no host, an empty host before a port, a
  // port above 65535, and a space in the host.
  for (const char* bad : {"localhost:1420", "ftp://x", "http://", "http://:80/", "http://host:99999/", "http://a b/"})
    EXPECT_FALSE(is_http_url(bad)) << bad;
}

// WebKit's allow patterns have no port: "http://localhost:1420/*" would keep the bridge out of
// the development page.
TEST(UserScriptPattern, KeepsSchemeAndHostOnly) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://localhost:1420", "http://localhost/*"},
      {"http://localhost:1420/", "http://localhost/*"},
      {"https://example.org/app/index.html?x#y", "https://example.org/*"},
      {"http://127.0.0.1:8080/x", "http://127.0.0.1/*"},
      {"http://localhost", "http://localhost/*"},
  };
  for (const auto& [url, pattern] : cases) EXPECT_EQ(user_script_pattern(url), pattern) << url;
}

}  // namespace
}  // namespace ferrolanth
