// storage/file_hash.hpp
// SHA-256 of a whole file, for the import's duplicate check.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "storage/block_reader.hpp"
#include "storage/storage_error.hpp"

namespace ferrolanth {

// The SHA-256 of the file's whole content as 64 lowercase hexadecimal characters, read in one pass
// in 1 MiB blocks (the next block is read while one is hashed, a few MiB at most in memory). Io
// when the file cannot be opened or read, and when `keep_going` stopped the pass.
[[nodiscard]] std::expected<std::string, StorageError> sha256_file_hex(const std::filesystem::path& path,
                                                                       const KeepGoing& keep_going = {});

}  // namespace ferrolanth
