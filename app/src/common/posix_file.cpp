#include "common/posix_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <cstdint>

namespace ferrolanth {

int FileOps::open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
ssize_t FileOps::write(int fd, const void* data, std::size_t size) { return ::write(fd, data, size); }
ssize_t FileOps::pwrite(int fd, const void* data, std::size_t size, off_t offset) {
  return ::pwrite(fd, data, size, offset);
}
int FileOps::fsync(int fd) { return ::fsync(fd); }
int FileOps::close(int fd) { return ::close(fd); }
int FileOps::rename(const char* from, const char* to) { return ::rename(from, to); }
int FileOps::rename_noreplace(const char* from, const char* to) {
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}
int FileOps::unlink(const char* path) { return ::unlink(path); }
int FileOps::mkdir(const char* path, mode_t mode) { return ::mkdir(path, mode); }
ssize_t FileOps::sendfile(int out_fd, int in_fd, off_t* offset, std::size_t count) {
  return ::sendfile(out_fd, in_fd, offset, count);
}

FileOps& system_file_ops() {
  static FileOps ops;  // stateless
  return ops;
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  // close(2) must not be retried on EINTR on Linux: the descriptor is gone either way.
  if (fd_ >= 0) ::close(fd_);
}

std::expected<UniqueFd, int> sealed_memory_file(const char* name, std::string_view data) {
  UniqueFd fd(::memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!fd.valid()) return std::unexpected(errno);
  if (auto written = write_all(fd.get(), data); !written) return std::unexpected(written.error());
  if (::fcntl(fd.get(), F_ADD_SEALS, kMemoryFileSeals) != 0) return std::unexpected(errno);
  return fd;
}

std::expected<UniqueFd, int> open_fd(const std::filesystem::path& path, int flags, int mode) {
  for (;;) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd >= 0) return UniqueFd(fd);
    if (errno != EINTR) return std::unexpected(errno);
  }
}

namespace {

// Reads until `size` bytes came or the end of the file: `read_at(p, n, done)` reads up to n bytes
// into p, `done` bytes in, answering the count read, 0 at the end of the file or -1 with errno
// set; EINTR is retried.
template <class ReadAt>
std::expected<std::size_t, int> read_until_full(void* data, std::size_t size, ReadAt read_at) {
  auto* p = static_cast<char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = read_at(p + done, size - done, done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

}  // namespace

std::expected<std::size_t, int> read_full(int fd, void* data, std::size_t size) {
  return read_until_full(data, size, [fd](char* p, std::size_t n, std::size_t) { return ::read(fd, p, n); });
}

std::expected<std::size_t, int> pread_full(int fd, void* data, std::size_t size, std::uint64_t offset) {
  return read_until_full(data, size, [fd, offset](char* p, std::size_t n, std::size_t done) -> ssize_t {
    if (offset + done > static_cast<std::uint64_t>(INT64_MAX)) {
      errno = EOVERFLOW;
      return -1;
    }
    return ::pread(fd, p, n, static_cast<off_t>(offset + done));
  });
}

std::expected<void, int> write_all(int fd, std::string_view data, FileOps& ops) {
  while (!data.empty()) {
    const ssize_t n = ops.write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) return std::unexpected(EIO);
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, int> pwrite_all(int fd, std::string_view data, std::uint64_t offset, FileOps& ops) {
  while (!data.empty()) {
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) return std::unexpected(EOVERFLOW);
    const ssize_t n = ops.pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) return std::unexpected(EIO);
    data.remove_prefix(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

std::expected<RegularFile, int> open_regular_file(const std::filesystem::path& path) {
  auto fd = open_fd(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!fd) return std::unexpected(fd.error());
  struct stat info {};
  if (::fstat(fd->get(), &info) != 0) return std::unexpected(errno);
  if (S_ISDIR(info.st_mode)) return std::unexpected(EISDIR);
  if (!S_ISREG(info.st_mode)) return std::unexpected(EINVAL);
  return RegularFile{std::move(*fd), static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0))};
}

std::expected<std::string, int> read_file_prefix(const std::filesystem::path& path, std::size_t limit) {
  auto file = open_regular_file(path);
  if (!file) return std::unexpected(file.error());
  // Room for what the file holds plus the one byte that shows its end, never the whole cap up
  // front: a cap far above the usual size (a thumbnail under 64 MiB) must cost only the file's
  // bytes. A file that reports no size (the kernel's own), or grows meanwhile, is read on in
  // doubling steps, never beyond the cap.
  const std::size_t step = static_cast<std::size_t>(file->size) + 1;
  std::string out;
  while (out.size() < limit) {
    const std::size_t before = out.size();
    const std::size_t want = std::min(limit - before, std::max(step, before));
    out.resize(before + want);
    auto n = read_full(file->fd.get(), out.data() + before, want);
    if (!n) return std::unexpected(n.error());
    out.resize(before + *n);
    if (*n < want) break;
  }
  return out;
}

std::expected<void, int> write_file(const std::filesystem::path& path, std::string_view data, WriteMode mode) {
  const int flags =
      O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | (mode == WriteMode::kCreateExclusive ? O_EXCL : O_TRUNC);
  auto fd = open_fd(path, flags, 0600);
  if (!fd) return std::unexpected(fd.error());
  return write_all(fd->get(), data);
}

}  // namespace ferrolanth
