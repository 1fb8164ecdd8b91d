// shell/context.hpp
// The generated application context: everything the framework needs to open the window and serve
// the page, fixed at build time. A build-time tool turns the configuration file and the page's
// build output into the raw data below (generated_context_data); build_generated_context parses
// its texts into the AppContext that the framework runs with. Nothing of it is read from disk.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ferrolanth {

// One file of the page's build output, served under `path` (e.g. "/index.html").
struct EmbeddedAsset {
  std::string_view path;
  std::string_view mime;
  std::string_view bytes;
};

// The raw data as the build-time tool writes it: static texts and tables that live for the process.
struct WindowData {
  std::string_view label, title, url;
  int width, height;
  bool drag_drop_enabled;
};
struct CspData {
  std::string_view directive, sources;  // sources separated by single spaces; "$MEDIA_ORIGIN" stands for the media origin
};
struct CapabilityData {
  std::string_view identifier, description;
  std::span<const std::string_view> windows;      // window label patterns ("*" matches any text)
  std::span<const std::string_view> permissions;  // permission identifiers, e.g. "dialog:default"
};
struct ContextData {
  std::string_view product_name, version, identifier, description, package_name;
  std::string_view dev_url;  // empty unless this is a development build
  std::span<const WindowData> windows;
  std::span<const CspData> csp;
  std::span<const std::string_view> bundle_icons;
  std::span<const CapabilityData> capabilities;
  std::span<const EmbeddedAsset> assets;
  std::string_view window_icon_rgba;  // 32 x 32 pixels, 8-bit RGBA, rows top to bottom
  std::string_view bridge_script;     // the framework's page interface, injected at document start
  std::string_view opener_script;     // the opener's handling of clicks on external links
  std::string_view script_hash;       // "'sha256-<base64>'" of the bridge script
};

// Written by the build-time tool into the generated source.
const ContextData& generated_context_data();

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre_release, build;
  friend bool operator==(const SemVer&, const SemVer&) = default;
};

// "MAJOR.MINOR.PATCH[-PRE][+BUILD]" with numbers without leading zeros; none otherwise.
std::optional<SemVer> parse_semver(std::string_view text);

// An absolute http or https URL with a host; false otherwise.
bool is_http_url(std::string_view text);

// The pattern of a web view's user-script allow list that admits every page of the URL `url`
// (is_http_url holds): "scheme://host/*". Such a pattern has no port (one with a port matches
// nothing), so it admits the host's pages on every port; the page's calls are still checked
// against the full address.
std::string user_script_pattern(std::string_view url);

// A window label: one or more of A-Z a-z 0-9 - / : _.
bool is_window_label(std::string_view text);

struct Capability {
  std::string identifier;
  std::vector<std::string> windows;
  std::vector<std::string> permissions;
};

struct CspDirective {
  std::string name;
  std::vector<std::string> sources;
};

struct AppContext {
  std::string product_name;
  std::string version_text;
  SemVer version;
  std::string identifier;
  std::string description;
  std::string package_name;
  std::optional<std::string> dev_url;  // development builds load the page from here
  std::vector<WindowData> windows;
  std::vector<CspDirective> csp;
  std::string script_hash;
  std::vector<std::string> bundle_icons;
  std::vector<Capability> capabilities;
  std::span<const EmbeddedAsset> assets;
  std::string_view window_icon_rgba;
  std::string_view bridge_script;
  std::string_view opener_script;
};

// Parses the fixed texts of `data`. Fails, naming the text, when the version is not a semantic
// version, the development address not an http(s) URL, a window label not a label, or a window
// icon is not 4096 bytes. The context refers to `data`'s static tables, which must outlive it.
std::expected<AppContext, std::string> make_context(const ContextData& data);

// make_context(generated_context_data()).
std::expected<AppContext, std::string> build_generated_context();

// The embedded file at `path`, or null.
const EmbeddedAsset* find_asset(const AppContext& context, std::string_view path);

}  // namespace ferrolanth
