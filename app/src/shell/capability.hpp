// shell/capability.hpp
// The grant of the framework's own plugin commands. A capability of the context names windows and
// permission identifiers; the framework's permission table (in capability.cpp) says which commands
// and which URL scope each identifier allows. The program's own commands are not plugin commands
// and need no grant.
#pragma once

#include <expected>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/context.hpp"

namespace ferrolanth {

// "plugin:<plugin>|<command>" as the page names a plugin command.
struct PluginCommand {
  std::string plugin;
  std::string command;
};

// The parts of a plugin command name, or none for a name that is not one (the program's commands).
std::optional<PluginCommand> parse_plugin_command(std::string_view name);

// What one window may do: the permissions that its capabilities grant (expanded) and the URL scope
// of the opener.
struct Grant {
  std::set<std::string> permissions;
  std::vector<std::string> url_scope;
};

// The grant of the window `label`, from every capability whose window patterns match it. Fails,
// naming it, on a permission identifier that the framework does not define.
std::expected<Grant, std::string> resolve_grant(std::span<const Capability> capabilities, std::string_view label);

// The permission that allows a plugin command, e.g. "dialog:allow-open" or "core:event:allow-listen".
std::string permission_for(const PluginCommand& command);

// Succeeds when `grant` allows the command; otherwise the framework's refusal text, e.g.
// "dialog.confirm not allowed. Permissions associated with this command: dialog:allow-confirm".
std::expected<void, std::string> check_plugin_command(const Grant& grant, const PluginCommand& command);

// True when `text` matches `pattern`, where "*" stands for any run of characters (also none).
bool glob_match(std::string_view pattern, std::string_view text);

// True when the URL matches one of the opener's URL patterns of the grant.
bool url_in_scope(const Grant& grant, std::string_view url);

}  // namespace ferrolanth
