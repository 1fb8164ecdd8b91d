// lib/created_files.hpp
// The files that one operation creates in the vault folder, removed again unless the operation
// keeps them: an import that fails after writing its object (or thumbnail) must not leave a
// half-written file behind, which no row names and no reader can use, and which on a full disk
// keeps every later save from being written.
#pragma once

#include <expected>
#include <filesystem>
#include <vector>

#include "common/durable_file.hpp"
#include "common/posix_file.hpp"

namespace ferrolanth {

// Not thread-safe: one operation on one thread owns it. Only files that create() made are ever
// removed, so whatever was in the folder before (earlier leftovers, other media) stays.
class CreatedFiles {
 public:
  // Creates and removes through `ops`, which must outlive this object.
  explicit CreatedFiles(FileOps& ops = system_file_ops()) : ops_(ops) {}
  CreatedFiles(const CreatedFiles&) = delete;
  CreatedFiles& operator=(const CreatedFiles&) = delete;
  // Removes every file created and not kept (a removal that fails is left as it is).
  ~CreatedFiles();

  // Creates the file at `path`, which must not exist (O_EXCL: not even as a link; mode 0600), open
  // for writing through the ops (which also close it), and holds it for removal. The errno value
  // on failure: then nothing was created and nothing is held.
  [[nodiscard]] std::expected<OpsFd, int> create(const std::filesystem::path& path);

  // Removes the file at `path`, created here, at once (one given up on while the operation goes on).
  void remove(const std::filesystem::path& path);

  // The files now belong to what the operation recorded: none of them is removed.
  void keep() { paths_.clear(); }

 private:
  FileOps& ops_;
  std::vector<std::filesystem::path> paths_;
};

}  // namespace ferrolanth
