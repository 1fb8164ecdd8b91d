// storage/paths.hpp
// Where stored files live: object_rel_path spreads files over two levels of folders named after
// their identifier, and safe_join is the one gate through which a stored relative path becomes a
// real path under a root folder. Relative paths are stored with '/' and read with '/' or '\\', so
// a vault written on another system opens here too.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "storage/storage_error.hpp"

namespace ferrolanth {

// "ab/cd/<id>.enc" for an identifier beginning "abcd": each folder level takes two characters of
// `id` when they are exactly two bytes (two ASCII characters), and "00" otherwise or when `id` is
// too short. Touches no file; cannot fail.
[[nodiscard]] std::string object_rel_path(std::string_view id);

// `rel` under the canonical form of `root`: creates `root` and the result's parent folders, then
// gives the joined path (not resolved again; the file itself is neither checked nor created).
// `rel` is split at '/' and '\\'; empty components and "." after the first vanish, an empty `rel`
// gives the root itself. InvalidPath for a leading separator, a leading "." component, a ".."
// anywhere, a first component that is a drive prefix (a letter and a colon, as in "C:" or "C:x"),
// or a root that cannot be canonicalised; Io when a folder cannot be created.
[[nodiscard]] std::expected<std::filesystem::path, StorageError> safe_join(const std::filesystem::path& root,
                                                                           std::string_view rel);

}  // namespace ferrolanth
