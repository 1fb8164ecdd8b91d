// common/durable_file.hpp
// Writing files so that what a caller is told was written survives a crash or a power cut: on
// ext4 and the like a file's bytes reach the disk only once it is flushed, and a new or renamed
// entry only once its folder is. Every step goes through FileOps (so tests can record or fail
// it), EINTR and short writes are retried, every close of a written file is checked, and the
// folders made here are private (0700), the files 0600.
// Errors are errno values. Stateless: usable from any number of threads with thread-safe ops.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string_view>
#include <vector>

#include "common/posix_file.hpp"

namespace ferrolanth {

// A descriptor opened through `ops` and closed through it, so that a test sees every close. The
// destructor closes without looking at the outcome (the caller is failing already); a written
// file is ended with finish_file, whose close is checked. Movable, not copyable; `ops` must
// outlive it.
class OpsFd {
 public:
  OpsFd(FileOps& ops, int fd) noexcept : ops_(&ops), fd_(fd) {}
  OpsFd(OpsFd&& other) noexcept : ops_(other.ops_), fd_(other.release()) {}
  OpsFd& operator=(OpsFd&& other) noexcept;
  OpsFd(const OpsFd&) = delete;
  OpsFd& operator=(const OpsFd&) = delete;
  ~OpsFd();

  [[nodiscard]] int get() const noexcept { return fd_; }
  [[nodiscard]] FileOps& ops() const noexcept { return *ops_; }
  int release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes now; the outcome is checked. EINTR counts as closed: on Linux the descriptor is gone
  // either way, and what was written was flushed before (finish_file).
  [[nodiscard]] std::expected<void, int> close();

 private:
  FileOps* ops_;
  int fd_ = -1;
};

// open(2) through `ops` with O_CLOEXEC added, repeated on EINTR.
[[nodiscard]] std::expected<OpsFd, int> open_through(FileOps& ops, const std::filesystem::path& path, int flags,
                                                     mode_t mode = 0600);

// fsync(2) of `fd`, repeated on EINTR.
[[nodiscard]] std::expected<void, int> flush_fd(FileOps& ops, int fd);

// The end of a written file: its bytes flushed, then the descriptor closed and the close checked.
// The descriptor is closed on every path.
[[nodiscard]] std::expected<void, int> finish_file(OpsFd& file);

// fsync(2) of the folder `folder`, so that the entries it gained, lost or changed survive. A folder
// that cannot be opened for it (EIO, EMFILE) is a failure like a failed flush.
[[nodiscard]] std::expected<void, int> flush_folder(FileOps& ops, const std::filesystem::path& folder);

// Creates `folder` and its missing parents, each with mode 0700, and gives the folders it made,
// the outermost first (none when `folder` was there). Nothing is flushed: see flush_made_folders.
// ENOTDIR when something other than a folder has one of the names.
[[nodiscard]] std::expected<std::vector<std::filesystem::path>, int> make_private_folders(
    FileOps& ops, const std::filesystem::path& folder);

// Flushes the folder above each of `made` (from make_private_folders), which gained it, once each.
[[nodiscard]] std::expected<void, int> flush_made_folders(FileOps& ops, const std::vector<std::filesystem::path>& made);

// make_private_folders, then flush_made_folders: `folder` exists and survives a power cut.
[[nodiscard]] std::expected<void, int> make_durable_folders(FileOps& ops, const std::filesystem::path& folder);

// The end of a new file at `path`, written through `file`: the file flushed and closed (finish_file),
// then its folder, which gained it, and the folder above each of `made` (the folders made for
// it by make_private_folders). Once this succeeds a power cut keeps the file whole under its name.
[[nodiscard]] std::expected<void, int> finish_new_file(OpsFd& file, const std::filesystem::path& path,
                                                       const std::vector<std::filesystem::path>& made);

// Whether write_whole_file may replace a file that has the target's name.
enum class Existing {
  Replace,  // the new content replaces it, whole
  Keep,     // EEXIST, and the file stays as it is (also against a file made meanwhile)
};

// Writes `bytes` as the whole content of `target`: whatever has the name `temp` (which must lie
// in the folder of `target`) is removed, `temp` is created anew (O_EXCL, no link followed, 0600),
// written, flushed and closed, renamed over `target`, and the folder is flushed. A failure before
// the rename removes `temp` (as far as it can) and leaves `target` as it was, or absent. A failure
// of the folder's flush comes after the rename: with Existing::Replace the new content stays in
// place, with Existing::Keep the new file is removed again, so that a failure never leaves a file
// of this call under a name that was free.
[[nodiscard]] std::expected<void, int> write_whole_file(FileOps& ops, const std::filesystem::path& target,
                                                        const std::filesystem::path& temp, std::string_view bytes,
                                                        Existing existing);

// Copies the regular file `source` into `target` (created with `mode`, or truncated when it exists;
// no link followed) with sendfile, retried on EINTR and short counts, then flushes and closes it.
// The folder of `target` is not flushed. What was copied stays on failure.
[[nodiscard]] std::expected<void, int> copy_file_flushed(FileOps& ops, const std::filesystem::path& source,
                                                         const std::filesystem::path& target, mode_t mode);

}  // namespace ferrolanth
