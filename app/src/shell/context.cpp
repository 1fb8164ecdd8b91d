/*
 * Validates the generated context data and copies it into an AppContext. make_context parses the
 * version as semantic versioning and checks the development URL, the window labels, the capability
 * window patterns and the icon size. It fails with a text naming the first bad value. The helpers
 * are small hand parsers for numbers, dot-separated identifiers, space-separated lists and http(s)
 * URLs.
 */
#include "shell/context.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace ferrolanth {

namespace {

bool parse_number(std::string_view text, std::uint64_t& out) {
  // Leading zeros are refused ("01" fails, "0" passes), and from_chars must consume the whole
  // text, so "1x" fails; a number too large for uint64 fails through ec.
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// Dot-separated identifiers of [0-9A-Za-z-], none empty.
bool is_identifier_list(std::string_view text) {
  if (text.empty()) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    // With no dot left, the part runs to the end: "1.2" gives "1" then "2", and "1..2" or "1."
    // fails on an empty part.
    std::string_view part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty()) return false;
    for (char c : part)
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

std::vector<std::string> split_spaces(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t space = text.find(' ', start);
    if (space == std::string_view::npos) space = text.size();
    // Runs of spaces yield no empty items: "a  b " gives a and b.
    if (space > start) out.emplace_back(text.substr(start, space - start));
    start = space + 1;
  }
  return out;
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  // The build is cut off first at the first '+', then the pre-release at the first '-' of what
  // remains, so "1.2.3-rc.1+b.5" gives the pre-release rc.1 and the build b.5.
  std::size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    if (!is_identifier_list(v.build)) return std::nullopt;
    text = text.substr(0, plus);
  }
  std::size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    v.pre_release = std::string(text.substr(dash + 1));
    if (!is_identifier_list(v.pre_release)) return std::nullopt;
    text = text.substr(0, dash);
  }
  std::size_t d1 = text.find('.');
  if (d1 == std::string_view::npos) return std::nullopt;
  std::size_t d2 = text.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return std::nullopt;
  if (!parse_number(text.substr(0, d1), v.major) || !parse_number(text.substr(d1 + 1, d2 - d1 - 1), v.minor) ||
      !parse_number(text.substr(d2 + 1), v.patch))
    return std::nullopt;
  return v;
}

bool is_http_url(std::string_view text) {
  std::string_view rest;
  if (text.starts_with("http://")) rest = text.substr(7);
  else if (text.starts_with("https://")) rest = text.substr(8);
  else return false;
  // The authority ends at the first '/', '?' or '#'. The host is what precedes its last colon, and
  // when there is a colon, the port after it must be a number no greater than 65535.
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  std::string_view host = authority.substr(0, authority.rfind(':'));
  if (host.empty()) return false;
  if (std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    std::uint64_t port = 0;
    if (!parse_number(authority.substr(colon + 1), port) || port > 65535) return false;
  }
  return std::all_of(host.begin(), host.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-';
  });
}

std::string user_script_pattern(std::string_view url) {
  const std::size_t scheme_end = url.find("://") + 3;
  std::string_view authority = url.substr(scheme_end);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  authority = authority.substr(0, authority.rfind(':'));
  return std::string(url.substr(0, scheme_end)) + std::string(authority) + "/*";
}

bool is_window_label(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '/' || c == ':' || c == '_';
  });
}

std::expected<AppContext, std::string> make_context(const ContextData& data) {
  AppContext ctx;
  ctx.product_name = data.product_name;
  ctx.version_text = data.version;
  auto version = parse_semver(data.version);
  if (!version) return std::unexpected("invalid version \"" + std::string(data.version) + "\"");
  ctx.version = *version;
  ctx.identifier = data.identifier;
  ctx.description = data.description;
  ctx.package_name = data.package_name;
  if (!data.dev_url.empty()) {
    if (!is_http_url(data.dev_url)) return std::unexpected("invalid development URL \"" + std::string(data.dev_url) + "\"");
    ctx.dev_url = std::string(data.dev_url);
  }
  for (const WindowData& w : data.windows) {
    if (!is_window_label(w.label)) return std::unexpected("invalid window label \"" + std::string(w.label) + "\"");
    ctx.windows.push_back(w);
  }
  for (const CspData& d : data.csp) ctx.csp.push_back({std::string(d.directive), split_spaces(d.sources)});
  ctx.script_hash = data.script_hash;
  for (std::string_view icon : data.bundle_icons) ctx.bundle_icons.emplace_back(icon);
  for (const CapabilityData& c : data.capabilities) {
    Capability cap{std::string(c.identifier), {}, {}};
    for (std::string_view w : c.windows) {
      // An empty window pattern is refused here; glob_match would match it only against an empty
      // label, which is_window_label never allows.
      if (w.empty()) return std::unexpected("invalid window pattern in capability \"" + cap.identifier + "\"");
      cap.windows.emplace_back(w);
    }
    for (std::string_view p : c.permissions) cap.permissions.emplace_back(p);
    ctx.capabilities.push_back(std::move(cap));
  }
  ctx.assets = data.assets;
  // The icon must be exactly 32 x 32 pixels of 4 bytes each, which is 4096 bytes.
  if (data.window_icon_rgba.size() != 32 * 32 * 4) return std::unexpected("the window icon is not 32 x 32 RGBA");
  ctx.window_icon_rgba = data.window_icon_rgba;
  ctx.bridge_script = data.bridge_script;
  ctx.opener_script = data.opener_script;
  return ctx;
}

std::expected<AppContext, std::string> build_generated_context() { return make_context(generated_context_data()); }

const EmbeddedAsset* find_asset(const AppContext& context, std::string_view path) {
  // A linear search over the assets for an exact path; null when none matches.
  for (const EmbeddedAsset& a : context.assets)
    if (a.path == path) return &a;
  return nullptr;
}

}  // namespace ferrolanth
