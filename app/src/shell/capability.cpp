/*
 * Expands the permission identifiers of capabilities into a Grant through a fixed table and checks
 * plugin commands against it. resolve_grant walks the capabilities whose window patterns match the
 * label. add_permission recurses through each identifier's includes and collects its URL patterns.
 * permission_for derives from a command the identifier that check_plugin_command looks up.
 */
#include "shell/capability.hpp"

#include <map>

namespace ferrolanth {

namespace {

struct PermissionSet {
  std::vector<std::string_view> includes;   // other permissions this one grants
  std::vector<std::string_view> url_scope;  // opener URL patterns this one allows
};

// The framework's permissions. A "default" set names the permissions it grants; an "allow-*"
// permission allows the command of that name. The core sets for paths, windows, web views, images,
// resources, menus and the tray grant commands that this framework does not implement, so they
// allow nothing here.
const std::map<std::string_view, PermissionSet>& permission_table() {
  // A function-local static, built once on first use; its string_views point at literals.
  static const std::map<std::string_view, PermissionSet> kTable = {
      {"core:default",
       {{"core:path:default", "core:event:default", "core:window:default", "core:webview:default", "core:app:default",
         "core:image:default", "core:resources:default", "core:menu:default", "core:tray:default"},
        {}}},
      {"core:path:default", {}},
      {"core:window:default", {}},
      {"core:webview:default", {}},
      {"core:image:default", {}},
      {"core:resources:default", {}},
      {"core:menu:default", {}},
      {"core:tray:default", {}},
      {"core:event:default",
       {{"core:event:allow-listen", "core:event:allow-unlisten", "core:event:allow-emit", "core:event:allow-emit-to"},
        {}}},
      {"core:app:default", {{"core:app:allow-version", "core:app:allow-name", "core:app:allow-identifier"}, {}}},
      {"dialog:default", {{"dialog:allow-message", "dialog:allow-save", "dialog:allow-open"}, {}}},
      {"opener:default", {{"opener:allow-open-url", "opener:allow-reveal-item-in-dir", "opener:allow-default-urls"}, {}}},
      {"opener:allow-default-urls", {{}, {"mailto:*", "tel:*", "http://*", "https://*"}}},
  };
  return kTable;
}

bool is_allow_permission(std::string_view id) {
  static constexpr std::string_view kPrefixes[] = {"core:event:allow-", "core:app:allow-", "dialog:allow-",
                                                   "opener:allow-"};
  // A prefix alone is not a permission: "dialog:allow-" with no action after it is rejected.
  for (std::string_view p : kPrefixes)
    if (id.starts_with(p) && id.size() > p.size()) return true;
  return false;
}

bool add_permission(Grant& grant, std::string_view id) {
  // An identifier already present, whether a duplicate or an include reached twice, adds nothing
  // more and counts as known; this also ends the recursion on repeated sets.
  if (!grant.permissions.emplace(id).second) return true;
  const auto& table = permission_table();
  auto it = table.find(id);
  // An identifier outside the table is known only as an allow-* of one of the listed prefixes; a
  // false here makes resolve_grant fail.
  if (it == table.end()) return is_allow_permission(id);
  for (std::string_view included : it->second.includes)
    if (!add_permission(grant, included)) return false;
  // URL patterns are appended once per identifier, since a repeat returns earlier;
  // "opener:default" adds the four patterns of opener:allow-default-urls.
  for (std::string_view pattern : it->second.url_scope) grant.url_scope.emplace_back(pattern);
  return true;
}

// The plugins whose commands live in the framework's core carry "core:" before their name.
bool is_core_plugin(std::string_view plugin) { return plugin == "event" || plugin == "app"; }

}  // namespace

std::optional<PluginCommand> parse_plugin_command(std::string_view name) {
  if (!name.starts_with("plugin:")) return std::nullopt;
  // 7 is the length of "plugin:". "plugin:dialog|open" gives dialog and open; a missing bar, an
  // empty plugin or an empty command is not a plugin command.
  std::string_view rest = name.substr(7);
  std::size_t bar = rest.find('|');
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size()) return std::nullopt;
  return PluginCommand{std::string(rest.substr(0, bar)), std::string(rest.substr(bar + 1))};
}

std::expected<Grant, std::string> resolve_grant(std::span<const Capability> capabilities, std::string_view label) {
  Grant grant;
  for (const Capability& cap : capabilities) {
    bool applies = false;
    // A capability applies when any of its window patterns matches the label; one with no patterns
    // never applies.
    for (const std::string& pattern : cap.windows) applies = applies || glob_match(pattern, label);
    if (!applies) continue;
    for (const std::string& id : cap.permissions)
      if (!add_permission(grant, id))
        return std::unexpected("unknown permission \"" + id + "\" in capability \"" + cap.identifier + "\"");
  }
  return grant;
}

std::string permission_for(const PluginCommand& command) {
  std::string action = command.command;
  for (char& c : action)
    if (c == '_') c = '-';
  // Underscores become dashes and the core plugins get "core:": app and version give
  // "core:app:allow-version", and dialog and save_file would give "dialog:allow-save-file".
  return (is_core_plugin(command.plugin) ? "core:" : "") + command.plugin + ":allow-" + action;
}

std::expected<void, std::string> check_plugin_command(const Grant& grant, const PluginCommand& command) {
  const std::string permission = permission_for(command);
  if (grant.permissions.contains(permission)) return {};
  return std::unexpected(command.plugin + "." + command.command +
                         " not allowed. Permissions associated with this command: " + permission);
}

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative wildcard matching with one backtrack point: linear in practice, no recursion.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      // The star's position and the text position are remembered, and the star first matches
      // nothing.
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // On a mismatch after a star, the star takes one more character and the rest of the pattern
      // is retried from just after it: "a*c" against "abbc" moves the mark past each b.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool url_in_scope(const Grant& grant, std::string_view url) {
  for (const std::string& pattern : grant.url_scope)
    if (glob_match(pattern, url)) return true;
  return false;
}

}  // namespace ferrolanth
