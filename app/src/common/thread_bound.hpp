// common/thread_bound.hpp
// A value that may be used and released only on one thread, its home (the window's objects live on
// the GUI thread), reached from other threads through a ThreadBound whose last owner may be
// anywhere: the value itself only ever travels home.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace ferrolanth {

// Thread-safe. `post` hands a piece of work to the home thread, which runs it later; work that is
// never run (the home thread's loop has ended) keeps the value alive until the process ends, which
// is still never off its home.
template <class T>
class ThreadBound {
 public:
  using Post = std::function<void(std::move_only_function<void()>)>;

  ThreadBound(std::unique_ptr<T> value, Post post) : value_(std::move(value)), post_(std::move(post)) {}
  ThreadBound(const ThreadBound&) = delete;
  ThreadBound& operator=(const ThreadBound&) = delete;

  // A value that was never finished is sent home and destroyed there.
  ~ThreadBound() {
    if (std::unique_ptr<T> value = take()) post_([value = std::move(value)] {});
  }

  // Runs `use` with the value on the home thread, then destroys the value there. Only the first
  // call does anything.
  void finish(std::move_only_function<void(T&)> use) {
    if (std::unique_ptr<T> value = take())
      post_([value = std::move(value), use = std::move(use)]() mutable { use(*value); });
  }

 private:
  std::unique_ptr<T> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(value_, nullptr);
  }

  std::mutex mutex_;
  std::unique_ptr<T> value_;
  const Post post_;
};

}  // namespace ferrolanth
