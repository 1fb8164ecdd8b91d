// support/failing_file_ops.hpp
// File operations that fail the way a full disk, a pulled-out drive or a process out of
// descriptors makes them fail: FailingOps at one chosen step of a snapshot save, FullDisk as a disk
// with a given number of bytes left.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>

#include "common/posix_file.hpp"

namespace ferrolanth::test {

// Usable from any one thread at a time (a watcher's lock uses it on the watcher's thread).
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

// A disk with `free_bytes` left, shared by every writer and usable from any number of threads (an
// import's sealers write beside each other): a write takes what is left, ends short when that runs
// out, and the next fails with ENOSPC, as on a real full disk. Removing a file gives its bytes
// back, up to the disk's size.
class FullDisk : public FileOps {
 public:
  explicit FullDisk(std::uint64_t free_bytes) : size_(free_bytes), free_(free_bytes) {}

  ssize_t write(int fd, const void* data, std::size_t size) override {
    const std::size_t n = take(size);
    if (n == 0 && size > 0) return full();
    return FileOps::write(fd, data, n);
  }
  ssize_t pwrite(int fd, const void* data, std::size_t size, off_t offset) override {
    const std::size_t n = take(size);
    if (n == 0 && size > 0) return full();
    return FileOps::pwrite(fd, data, n, offset);
  }
  int unlink(const char* path) override {
    struct stat info {};
    const bool known = ::lstat(path, &info) == 0;
    const int removed = FileOps::unlink(path);
    if (removed == 0 && known) give_back(static_cast<std::uint64_t>(info.st_size));
    return removed;
  }

  std::uint64_t free_bytes() const { return free_.load(); }
  // Writes refused for want of room so far.
  int refusals() const { return refusals_.load(); }

 private:
  std::size_t take(std::size_t wanted) {
    std::uint64_t left = free_.load();
    std::uint64_t n = 0;
    do {
      n = std::min<std::uint64_t>(left, wanted);
    } while (!free_.compare_exchange_weak(left, left - n));
    return static_cast<std::size_t>(n);
  }
  void give_back(std::uint64_t bytes) {
    std::uint64_t left = free_.load();
    while (!free_.compare_exchange_weak(left, std::min(size_, left + bytes))) {
    }
  }
  ssize_t full() {
    ++refusals_;
    errno = ENOSPC;
    return -1;
  }

  const std::uint64_t size_;
  std::atomic<std::uint64_t> free_;
  std::atomic<int> refusals_{0};
};

}  // namespace ferrolanth::test
