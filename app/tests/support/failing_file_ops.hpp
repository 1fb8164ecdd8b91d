// support/failing_file_ops.hpp
// The file operations of a snapshot save, failing at one chosen step the way a full disk, a
// pulled-out drive or a process out of descriptors makes them fail. Usable from any one thread at
// a time (a watcher's lock uses it on the watcher's thread).
#pragma once

#include <cerrno>
#include <atomic>

#include "db/atomic_file.hpp"

namespace ferrolanth::test {

class FailingOps : public FileOps {
 public:
  enum class Step { Open, ShortWrite, Flush, Rename };
  // `error` is the errno value of the failing step. ShortWrite writes half of the first write's
  // bytes, then fails every later write.
  FailingOps(Step step, int error) : step_(step), error_(error) {}

  int open(const char* path, int flags, mode_t mode) override {
    if (step_ == Step::Open) return fail();
    return FileOps::open(path, flags, mode);
  }
  ssize_t write(int fd, const void* data, std::size_t size) override {
    if (step_ != Step::ShortWrite) return FileOps::write(fd, data, size);
    if (written_ > 0) return fail();
    written_ = FileOps::write(fd, data, size / 2);
    return written_;
  }
  int fsync(int fd) override {
    if (step_ == Step::Flush) return fail();
    return FileOps::fsync(fd);
  }
  int rename(const char* from, const char* to) override {
    if (step_ == Step::Rename) return fail();
    return FileOps::rename(from, to);
  }

  // How many calls failed so far.
  int failures() const { return failures_.load(); }

 private:
  int fail() {
    ++failures_;
    errno = error_;
    return -1;
  }
  Step step_;
  int error_;
  ssize_t written_ = 0;
  std::atomic<int> failures_{0};
};

}  // namespace ferrolanth::test
