#include "lib/usb_watcher.hpp"

#include <string_view>
#include <vector>

namespace ferrolanth {

namespace {

// The components of a path text: "/" for a root, then the names between separators, leaving out
// empty names and "." except a leading one.
std::vector<std::string_view> components(std::string_view text) {
  std::vector<std::string_view> parts;
  if (text.starts_with('/')) parts.push_back("/");
  std::size_t pos = 0;
  while (pos <= text.size()) {
    const std::size_t next = std::min(text.find('/', pos), text.size());
    const std::string_view name = text.substr(pos, next - pos);
    if (!name.empty() && !(name == "." && (pos != 0))) parts.push_back(name);
    pos = next + 1;
  }
  return parts;
}

}  // namespace

bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
  return components(a.native()) == components(b.native());
}

}  // namespace ferrolanth
