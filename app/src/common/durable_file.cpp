#include "common/durable_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace ferrolanth {

namespace fs = std::filesystem;

namespace {

// The folder that holds `path`'s entry: "." for a bare name.
fs::path folder_of(const fs::path& path) { return path.has_parent_path() ? path.parent_path() : fs::path("."); }

bool is_folder(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

OpsFd& OpsFd::operator=(OpsFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ops_->close(fd_);
    ops_ = other.ops_;
    fd_ = other.release();
  }
  return *this;
}

OpsFd::~OpsFd() {
  if (fd_ >= 0) ops_->close(fd_);
}

std::expected<void, int> OpsFd::close() {
  if (ops_->close(release()) != 0 && errno != EINTR) return std::unexpected(errno);
  return {};
}

std::expected<OpsFd, int> open_through(FileOps& ops, const fs::path& path, int flags, mode_t mode) {
  for (;;) {
    const int fd = ops.open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd >= 0) return OpsFd(ops, fd);
    if (errno != EINTR) return std::unexpected(errno);
  }
}

std::expected<void, int> flush_fd(FileOps& ops, int fd) {
  while (ops.fsync(fd) != 0) {
    if (errno != EINTR) return std::unexpected(errno);
  }
  return {};
}

std::expected<void, int> finish_file(OpsFd& file) {
  if (auto flushed = flush_fd(file.ops(), file.get()); !flushed) {
    (void)file.close();
    return flushed;
  }
  return file.close();
}

std::expected<void, int> flush_folder(FileOps& ops, const fs::path& folder) {
  auto dir = open_through(ops, folder, O_RDONLY | O_DIRECTORY, 0);
  if (!dir) return std::unexpected(dir.error());
  if (auto flushed = flush_fd(ops, dir->get()); !flushed) return flushed;
  return dir->close();
}

std::expected<std::vector<fs::path>, int> make_private_folders(FileOps& ops, const fs::path& folder) {
  // The missing folders, found from the inside out, then made from the outside in.
  std::vector<fs::path> missing;
  for (fs::path at = folder; !at.empty() && !is_folder(at); at = at.parent_path()) {
    missing.push_back(at);
    if (at == at.parent_path()) break;
  }
  std::ranges::reverse(missing);
  std::vector<fs::path> made;
  for (const fs::path& at : missing) {
    if (ops.mkdir(at.c_str(), 0700) == 0) {
      made.push_back(at);
      continue;
    }
    // Made meanwhile by someone else, a folder counts; anything else in its place does not.
    if (errno != EEXIST) return std::unexpected(errno);
    if (!is_folder(at)) return std::unexpected(ENOTDIR);
  }
  return made;
}

std::expected<void, int> flush_made_folders(FileOps& ops, const std::vector<fs::path>& made) {
  std::vector<fs::path> parents;
  for (const fs::path& folder : made) {
    fs::path parent = folder_of(folder);
    if (std::ranges::find(parents, parent) == parents.end()) parents.push_back(std::move(parent));
  }
  for (const fs::path& parent : parents) {
    if (auto flushed = flush_folder(ops, parent); !flushed) return flushed;
  }
  return {};
}

std::expected<void, int> make_durable_folders(FileOps& ops, const fs::path& folder) {
  auto made = make_private_folders(ops, folder);
  if (!made) return std::unexpected(made.error());
  return flush_made_folders(ops, *made);
}

std::expected<void, int> finish_new_file(OpsFd& file, const fs::path& path, const std::vector<fs::path>& made) {
  FileOps& ops = file.ops();
  if (auto finished = finish_file(file); !finished) return finished;
  if (auto flushed = flush_folder(ops, folder_of(path)); !flushed) return flushed;
  return flush_made_folders(ops, made);
}

std::expected<void, int> write_whole_file(FileOps& ops, const fs::path& target, const fs::path& temp,
                                          std::string_view bytes, Existing existing) {
  auto written = [&]() -> std::expected<void, int> {
    // Whatever has the temporary name (a file a crash left, or a FIFO or a link put there) is
    // removed and the file made anew: writing through a link or into a FIFO would either wait for
    // a reader or rename the link itself over the target.
    ops.unlink(temp.c_str());
    auto file = open_through(ops, temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (!file) return std::unexpected(file.error());
    if (auto put = write_all(file->get(), bytes, ops); !put) return put;
    if (auto finished = finish_file(*file); !finished) return finished;
    if (existing == Existing::Replace) {
      if (ops.rename(temp.c_str(), target.c_str()) != 0) return std::unexpected(errno);
      return {};
    }
    if (ops.rename_noreplace(temp.c_str(), target.c_str()) == 0) return {};
    if (errno != EINVAL) return std::unexpected(errno);
    // A file system that cannot refuse a rename over a file (some of the USB drives' ones): the
    // name is looked at first, which only a file made in the same instant slips past.
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0) return std::unexpected(EEXIST);
    if (ops.rename(temp.c_str(), target.c_str()) != 0) return std::unexpected(errno);
    return {};
  }();
  if (!written) {
    ops.unlink(temp.c_str());
    return written;
  }
  auto flushed = flush_folder(ops, folder_of(target));
  if (!flushed && existing == Existing::Keep) {
    ops.unlink(target.c_str());
    (void)flush_folder(ops, folder_of(target));
  }
  return flushed;
}

std::expected<void, int> copy_file_flushed(FileOps& ops, const fs::path& source, const fs::path& target,
                                           mode_t mode) {
  auto in = open_regular_file(source);
  if (!in) return std::unexpected(in.error());
  auto out = open_through(ops, target, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, mode);
  if (!out) return std::unexpected(out.error());
  // The mode as given, whatever the umask took from it, also for a file that was there.
  if (::fchmod(out->get(), mode) != 0) return std::unexpected(errno);
  off_t offset = 0;
  for (std::uint64_t left = in->size; left > 0;) {
    const ssize_t n = ops.sendfile(out->get(), in->fd.get(), &offset, static_cast<std::size_t>(left));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) break;  // the source shrank meanwhile: what it still holds is copied
    left -= static_cast<std::uint64_t>(n);
  }
  return finish_file(*out);
}

}  // namespace ferrolanth
