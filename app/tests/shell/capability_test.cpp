/*
 * Tests the plugin permission layer: parse_plugin_command splits "plugin:NAME|COMMAND",
 * resolve_grant turns the configured capabilities into a Grant for one window label,
 * check_plugin_command accepts a command or refuses it with an exact message, and url_in_scope
 * with glob_match limits which URLs the opener may open. Most tests start from main_grant, the
 * grant the built-in configuration gives the "main" window.
 */
#include "shell/capability.hpp"

#include <gtest/gtest.h>

namespace ferrolanth {
namespace {

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning
// void.
Grant main_grant() {
  auto ctx = build_generated_context();
  EXPECT_TRUE(ctx.has_value());
  auto grant = resolve_grant(ctx->capabilities, "main");
  EXPECT_TRUE(grant.has_value());
  return *grant;
}

TEST(ParsePluginCommand, SplitsPluginAndCommand) {
  auto pc = parse_plugin_command("plugin:dialog|open");
  ASSERT_TRUE(pc.has_value());
  EXPECT_EQ(pc->plugin, "dialog");
  EXPECT_EQ(pc->command, "open");
  // Refused: no prefix, no pipe, an empty plugin, an empty command, and a capitalised prefix, so
  // the prefix match is case-sensitive.
  for (const char* other : {"vault_lock", "plugin:dialog", "plugin:|open", "plugin:dialog|", "Plugin:dialog|open"})
    EXPECT_FALSE(parse_plugin_command(other).has_value()) << other;
}

TEST(CheckPluginCommand, MainWindowMayUseOnlyGrantedPluginCommands) {
  const Grant grant = main_grant();
  for (const char* allowed :
       {"plugin:dialog|open", "plugin:dialog|save", "plugin:dialog|message", "plugin:opener|open_url",
        "plugin:opener|reveal_item_in_dir", "plugin:app|name", "plugin:app|version", "plugin:app|identifier",
        "plugin:event|listen", "plugin:event|unlisten"})
    EXPECT_TRUE(check_plugin_command(grant, *parse_plugin_command(allowed)).has_value()) << allowed;

  struct Refused {
    const char* command;
    const char* text;
  };
  // The message has the form "plugin.command not allowed. Permissions associated with this
  // command: plugin:allow-command", with underscores in the command becoming hyphens, e.g.
  // open_path gives allow-open-path.
  const Refused refused[] = {
      {"plugin:dialog|confirm", "dialog.confirm not allowed. Permissions associated with this command: dialog:allow-confirm"},
      {"plugin:dialog|ask", "dialog.ask not allowed. Permissions associated with this command: dialog:allow-ask"},
      {"plugin:opener|open_path", "opener.open_path not allowed. Permissions associated with this command: opener:allow-open-path"},
      {"plugin:shell|execute", "shell.execute not allowed. Permissions associated with this command: shell:allow-execute"},
  };
  for (const auto& r : refused) {
    auto result = check_plugin_command(grant, *parse_plugin_command(r.command));
    ASSERT_FALSE(result.has_value()) << r.command;
    EXPECT_EQ(result.error(), r.text);
  }
}

TEST(ResolveGrant, OtherWindowsGetNothingAndUnknownPermissionsFail) {
  auto ctx = build_generated_context();
  ASSERT_TRUE(ctx.has_value());
  // A window no capability names still resolves, to a grant with no permissions that refuses every
  // command.
  auto other = resolve_grant(ctx->capabilities, "settings");
  ASSERT_TRUE(other.has_value());
  EXPECT_TRUE(other->permissions.empty());
  EXPECT_FALSE(check_plugin_command(*other, {"dialog", "open"}).has_value());

  // The window list "*" makes this capability apply to "main", so the unknown permission is
  // reached and resolution fails naming both it and the capability.
  const std::vector<Capability> bad = {{"x", {"*"}, {"dialog:everything"}}};
  auto failed = resolve_grant(bad, "main");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "unknown permission \"dialog:everything\" in capability \"x\"");
}

TEST(UrlScope, OpenerOpensOnlyTheFourDefaultPatterns) {
  const Grant grant = main_grant();
  // Compared as a vector, so the order of the patterns is part of the expectation.
  EXPECT_EQ(grant.url_scope, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
  for (const char* ok : {"mailto:a@b.c", "tel:+331234", "http://example.org/", "https://example.org/x?y#z"})
    EXPECT_TRUE(url_in_scope(grant, ok)) << ok;
  for (const char* refused : {"file:///etc/passwd", "javascript:alert(1)", "ftp://x/", "httpx://y", "ferrolanth://localhost/",
                              "smb://host/share", "http:/relative"})
    EXPECT_FALSE(url_in_scope(grant, refused)) << refused;
}

TEST(GlobMatch, StarMatchesAnyRun) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  // A '*' matches any run, empty included ("a*" on "a"); without one the whole text must match
  // ("abc" on "abcd" fails); the literal parts must appear in order ("a*b*c" on "aXcYb" fails).
  const Case cases[] = {
      {"*", "", true},           {"*", "abc", true},      {"a*", "a", true},       {"a*c", "abbbc", true},
      {"a*c", "abbbd", false},   {"*b*", "abc", true},    {"http://*", "http:/", false}, {"abc", "abc", true},
      {"abc", "abcd", false},    {"a*b*c", "aXbYc", true}, {"a*b*c", "aXcYb", false}, {"", "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

}  // namespace
}  // namespace ferrolanth
