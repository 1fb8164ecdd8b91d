#include "storage/paths.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "common/durable_file.hpp"

namespace ferrolanth {
namespace {

namespace fs = std::filesystem;

// Characters `at` and `at + 1` of `id` as one folder name when together they are exactly two
// bytes, which in UTF-8 means two ASCII characters; "00" otherwise or when `id` is shorter.
std::string folder_level(std::string_view id, std::size_t at) {
  std::size_t begin = std::string_view::npos, count = 0, i = 0;
  for (; i < id.size(); ++i) {
    const bool continuation = i > 0 && (static_cast<unsigned char>(id[i]) & 0xC0) == 0x80;
    if (continuation) continue;
    if (count == at) begin = i;
    if (count == at + 2) break;
    ++count;
  }
  if (begin == std::string_view::npos || count < at + 2 || i - begin != 2) return "00";
  const std::string_view two = id.substr(begin, 2);
  // Bytes of malformed UTF-8 count as characters of their own; only ASCII ones make a name.
  for (char c : two)
    if (static_cast<unsigned char>(c) >= 0x80) return "00";
  return std::string(two);
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The plain-name components of `rel`, or nothing when one of them may not be used.
std::expected<std::vector<std::string_view>, StorageError> split_relative(std::string_view rel) {
  std::vector<std::string_view> parts;
  if (rel.empty()) return parts;
  if (rel.front() == '/' || rel.front() == '\\') return std::unexpected(StorageError::InvalidPath);
  bool first = true;
  while (!rel.empty()) {
    const std::size_t cut = rel.find_first_of("/\\");
    const std::string_view part = rel.substr(0, cut);
    rel = cut == std::string_view::npos ? std::string_view() : rel.substr(cut + 1);
    if (part.empty()) continue;
    if (part == "..") return std::unexpected(StorageError::InvalidPath);
    // A NUL would end the path early when handed to the system, changing which file it names.
    if (part.find('\0') != std::string_view::npos) return std::unexpected(StorageError::InvalidPath);
    if (first) {
      if (part == ".") return std::unexpected(StorageError::InvalidPath);
      if (part.size() >= 2 && is_ascii_letter(part[0]) && part[1] == ':')
        return std::unexpected(StorageError::InvalidPath);
      first = false;
    } else if (part == ".") {
      continue;
    }
    parts.push_back(part);
  }
  return parts;
}

// The absolute form of `path` with every link resolved, or none when it does not resolve.
std::optional<fs::path> canonical_path(const fs::path& path) {
  const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) return std::nullopt;
  return fs::path(real.get());
}

// Creates `folder` and its missing parents (private, 0700); true when it is a folder afterwards.
// Most calls find it there already, which one stat tells. A writer that needs the new folders on
// the disk makes them itself first (make_private_folders) and flushes them.
bool make_folders(const fs::path& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
  return make_private_folders(system_file_ops(), folder).has_value();
}

}  // namespace

std::string object_rel_path(std::string_view id) {
  std::string out = folder_level(id, 0);
  out += '/';
  out += folder_level(id, 2);
  out += '/';
  out += id;
  out += ".enc";
  return out;
}

std::expected<fs::path, StorageError> safe_join(const fs::path& root, std::string_view rel) {
  auto parts = split_relative(rel);
  if (!parts) return std::unexpected(parts.error());

  // Every thumbnail and stream answer comes through here, and each look at the file system costs:
  // a root that resolves is there already, so it is created only when it does not. A root that
  // resolves to something other than a folder fails where the folders under it are made, or, with
  // nothing to join, by the check below; either way as its creation would have.
  auto real = canonical_path(root);
  if (!real || parts->empty()) {
    if (!make_folders(root)) return std::unexpected(StorageError::Io);
    if (!real) real = canonical_path(root);
    if (!real) return std::unexpected(StorageError::InvalidPath);
  }
  fs::path joined = std::move(*real);

  for (std::string_view part : *parts) joined /= part;
  if (!parts->empty() && !make_folders(joined.parent_path())) return std::unexpected(StorageError::Io);
  return joined;
}

}  // namespace ferrolanth
