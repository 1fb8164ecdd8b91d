// support/recording_file_ops.hpp
// File operations that record, in order, every open, write, flush, rename, close, removal, folder
// creation and copy the program makes, naming the file or folder each one acts on, and that fail
// one chosen call the way a full disk, a failing drive, a signal or a short write does.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/posix_file.hpp"

namespace ferrolanth::test {

enum class OpKind { Open, Write, Flush, Close, Rename, Unlink, Mkdir, Copy };

inline const char* op_name(OpKind kind) {
  switch (kind) {
    case OpKind::Open: return "open";
    case OpKind::Write: return "write";
    case OpKind::Flush: return "flush";
    case OpKind::Close: return "close";
    case OpKind::Rename: return "rename";
    case OpKind::Unlink: return "unlink";
    case OpKind::Mkdir: return "mkdir";
    case OpKind::Copy: return "copy";
  }
  return "?";
}

// One call: its kind, the path it acts on (for a descriptor, the path it was opened with; for a
// rename, the new name, `from` the old one) and whether it was made to fail.
struct FileOp {
  OpKind kind;
  std::filesystem::path path;
  std::filesystem::path from;
  bool failed = false;
  int flags = 0;  // of an open
};

// How an injected failure behaves.
enum class Injected {
  Error,      // the call fails with the given errno value (ENOSPC, EIO...)
  Interrupt,  // the call fails with EINTR once, as when a signal arrives; a retry goes through
  Short,      // a write or copy does half of what was asked (at least one byte) and succeeds
};

struct Injection {
  OpKind kind;
  int nth;  // the nth call of that kind (from 1)
  Injected how;
  int error = 0;  // for Injected::Error
};

// Thread-safe: the import's sealers and the backup's copiers call it from several threads.
class RecordingOps : public FileOps {
 public:
  RecordingOps() = default;
  explicit RecordingOps(Injection injection) : injection_(injection) {}

  int open(const char* path, int flags, mode_t mode) override {
    if (auto failed = inject(OpKind::Open, path)) return *failed;
    const int fd = FileOps::open(path, flags, mode);
    std::lock_guard lock(mutex_);
    if (fd >= 0) paths_[fd] = path;
    record(OpKind::Open, path);
    ops_.back().flags = flags;
    return fd;
  }
  ssize_t write(int fd, const void* data, std::size_t size) override {
    const Decision d = decide(OpKind::Write, path_of(fd));
    if (d.fail) return *d.fail;
    const ssize_t n = FileOps::write(fd, data, d.shortened(size));
    note(OpKind::Write, path_of(fd));
    return n;
  }
  ssize_t pwrite(int fd, const void* data, std::size_t size, off_t offset) override {
    const Decision d = decide(OpKind::Write, path_of(fd));
    if (d.fail) return *d.fail;
    const ssize_t n = FileOps::pwrite(fd, data, d.shortened(size), offset);
    note(OpKind::Write, path_of(fd));
    return n;
  }
  int fsync(int fd) override {
    if (auto failed = inject(OpKind::Flush, path_of(fd))) return *failed;
    const int result = FileOps::fsync(fd);
    note(OpKind::Flush, path_of(fd));
    return result;
  }
  int close(int fd) override {
    const std::filesystem::path path = path_of(fd);
    {
      std::lock_guard lock(mutex_);
      paths_.erase(fd);
    }
    if (auto failed = inject(OpKind::Close, path)) {
      ::close(fd);  // as on Linux: the descriptor is gone even when close fails
      return *failed;
    }
    const int result = FileOps::close(fd);
    note(OpKind::Close, path);
    return result;
  }
  int rename(const char* from, const char* to) override {
    if (auto failed = inject(OpKind::Rename, to)) return *failed;
    const int result = FileOps::rename(from, to);
    note(OpKind::Rename, to, from);
    return result;
  }
  int rename_noreplace(const char* from, const char* to) override {
    if (auto failed = inject(OpKind::Rename, to)) return *failed;
    const int result = FileOps::rename_noreplace(from, to);
    note(OpKind::Rename, to, from);
    return result;
  }
  int unlink(const char* path) override {
    if (auto failed = inject(OpKind::Unlink, path)) return *failed;
    const int result = FileOps::unlink(path);
    note(OpKind::Unlink, path);
    return result;
  }
  int mkdir(const char* path, mode_t mode) override {
    if (auto failed = inject(OpKind::Mkdir, path)) return *failed;
    const int result = FileOps::mkdir(path, mode);
    note(OpKind::Mkdir, path);
    return result;
  }
  ssize_t sendfile(int out_fd, int in_fd, off_t* offset, std::size_t count) override {
    const Decision d = decide(OpKind::Copy, path_of(out_fd));
    if (d.fail) return *d.fail;
    const ssize_t n = FileOps::sendfile(out_fd, in_fd, offset, d.shortened(count));
    note(OpKind::Copy, path_of(out_fd));
    return n;
  }

  std::vector<FileOp> ops() const {
    std::lock_guard lock(mutex_);
    return ops_;
  }
  // How many calls of `kind` were made (failed ones too).
  int count(OpKind kind) const {
    std::lock_guard lock(mutex_);
    return counts_.contains(kind) ? counts_.at(kind) : 0;
  }
  bool injected() const {
    std::lock_guard lock(mutex_);
    return fired_;
  }

 private:
  std::filesystem::path path_of(int fd) const {
    std::lock_guard lock(mutex_);
    auto found = paths_.find(fd);
    return found == paths_.end() ? std::filesystem::path() : found->second;
  }
  void record(OpKind kind, const std::filesystem::path& path, const std::filesystem::path& from = {},
              bool failed = false) {
    ops_.push_back({kind, path, from, failed});
  }
  void note(OpKind kind, const std::filesystem::path& path, const std::filesystem::path& from = {}) {
    std::lock_guard lock(mutex_);
    record(kind, path, from);
  }
  // What one call does: fail with -1 (errno set), or go through, shortened or not.
  struct Decision {
    std::optional<int> fail;
    bool shorten = false;
    // Half of `size` (at least one byte) for the call chosen for a short count.
    std::size_t shortened(std::size_t size) const { return shorten && size > 1 ? size / 2 : size; }
  };
  // Counts the call and decides it.
  Decision decide(OpKind kind, const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    const int nth = ++counts_[kind];
    if (!injection_ || injection_->kind != kind || injection_->nth != nth) return {};
    fired_ = true;
    if (injection_->how == Injected::Short) return {std::nullopt, true};
    record(kind, path, {}, true);
    errno = injection_->how == Injected::Interrupt ? EINTR : injection_->error;
    return {-1, false};
  }
  std::optional<int> inject(OpKind kind, const std::filesystem::path& path) { return decide(kind, path).fail; }

  mutable std::mutex mutex_;
  std::optional<Injection> injection_;
  std::map<int, std::filesystem::path> paths_;
  std::map<OpKind, int> counts_;
  std::vector<FileOp> ops_;
  bool fired_ = false;
};

}  // namespace ferrolanth::test
