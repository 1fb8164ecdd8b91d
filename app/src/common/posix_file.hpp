// common/posix_file.hpp
// Thin RAII and loop helpers over POSIX file descriptors: every descriptor has one owner that
// closes it, and short reads, short writes and EINTR are handled in one place.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace ferrolanth {

// Owns one file descriptor (or none, -1) and closes it when destroyed. Movable, not copyable.
class UniqueFd {
 public:
  UniqueFd() noexcept = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  [[nodiscard]] int get() const noexcept { return fd_; }
  [[nodiscard]] bool valid() const noexcept { return fd_ >= 0; }
  int release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// The system calls that write files, so that a test can make any one of them fail the way a full
// disk, a pulled-out drive or a process out of descriptors makes them fail. Each has the POSIX
// contract (-1 with errno set on failure); the defaults are the system's own. The system's calls
// keep no state and may be used from any number of threads at once.
class FileOps {
 public:
  virtual ~FileOps() = default;
  virtual int open(const char* path, int flags, mode_t mode);
  virtual ssize_t write(int fd, const void* data, std::size_t size);
  virtual ssize_t pwrite(int fd, const void* data, std::size_t size, off_t offset);
  virtual int fsync(int fd);
  virtual int close(int fd);
  virtual int rename(const char* from, const char* to);
  // rename(2) that fails with EEXIST when `to` exists (renameat2 with RENAME_NOREPLACE; EINVAL
  // where the file system cannot do that).
  virtual int rename_noreplace(const char* from, const char* to);
  virtual int unlink(const char* path);
  virtual int mkdir(const char* path, mode_t mode);
  virtual ssize_t sendfile(int out_fd, int in_fd, off_t* offset, std::size_t count);
};

// The system's calls.
FileOps& system_file_ops();

// open(2) with O_CLOEXEC added, repeated on EINTR; the errno value on failure.
[[nodiscard]] std::expected<UniqueFd, int> open_fd(const std::filesystem::path& path, int flags, int mode = 0600);

// Reads until `size` bytes are in, the end of the file or an error. Gives the number of bytes
// read (less than `size` only at the end of the file), or the errno value.
[[nodiscard]] std::expected<std::size_t, int> read_full(int fd, void* data, std::size_t size);

// Like read_full, from the absolute offset `offset` (the file position is not used or moved).
[[nodiscard]] std::expected<std::size_t, int> pread_full(int fd, void* data, std::size_t size, std::uint64_t offset);

// Writes all of `data` through `ops`; the errno value on failure (a write that makes no progress
// is EIO).
[[nodiscard]] std::expected<void, int> write_all(int fd, std::string_view data, FileOps& ops = system_file_ops());

// Like write_all, at the absolute offset `offset` (the file position is not used or moved), so that
// several threads may write their own parts of one file.
[[nodiscard]] std::expected<void, int> pwrite_all(int fd, std::string_view data, std::uint64_t offset,
                                                  FileOps& ops = system_file_ops());

// An anonymous file in memory (memfd_create; never on a disk) named `name` for diagnostics,
// holding `data` and sealed so that no one holding it can write, shrink or grow it: another
// process given the descriptor may map it and read it as it is. The errno value on failure.
[[nodiscard]] std::expected<UniqueFd, int> sealed_memory_file(const char* name, std::string_view data);

// The seals that sealed_memory_file sets (F_ADD_SEALS flags).
inline constexpr int kMemoryFileSeals = F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;

// A regular file open for reading, with the size it had when it was opened.
struct RegularFile {
  UniqueFd fd;
  std::uint64_t size = 0;
};

// Opens the file at `path` (links followed) for reading, and keeps it only when it is a regular
// file. The open never waits (O_NONBLOCK: a FIFO with no writer would block it, and a FIFO or a
// device can make reads wait or never end) and never takes a terminal as the controlling one; the
// kind is checked on the open descriptor, so nothing can be put in the file's place in between.
// Errors: EISDIR for a folder, EINVAL for any other kind that is not a regular file (a FIFO, a
// device, a socket), or the errno value of open or fstat.
[[nodiscard]] std::expected<RegularFile, int> open_regular_file(const std::filesystem::path& path);

// At most `limit` bytes from the start of the regular file at `path` (opened by open_regular_file,
// whose errors it gives), or the errno value of a read. A caller that must refuse larger files
// asks for one byte more than it accepts.
[[nodiscard]] std::expected<std::string, int> read_file_prefix(const std::filesystem::path& path, std::size_t limit);

// How write_file opens its file.
enum class WriteMode {
  kCreateOrTruncate,  // create the file, or truncate an existing one, then write in place
  kCreateExclusive,   // create the file; fail with EEXIST if anything (a dangling link too) has its name
};

// Writes `data` as the whole content of the file at `path` (mode 0600 when created), with no
// temporary file and no flush. The open never waits: a FIFO without a reader in the file's place
// fails at once with ENXIO. The errno value on failure; a failure after the file was opened leaves
// what was written.
[[nodiscard]] std::expected<void, int> write_file(const std::filesystem::path& path, std::string_view data,
                                                  WriteMode mode);

}  // namespace ferrolanth
