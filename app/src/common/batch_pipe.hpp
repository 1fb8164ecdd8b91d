// common/batch_pipe.hpp
// Hands batches of work from one producing thread to one or more consuming threads, in order, through
// a fixed set of batches that travel back and forth, so that their storage is reused:
//   producer: take() a free batch, fill it, send() it, and close() after the last one;
//   consumer: receive() the next batch (none once the pipe is closed and drained), use it and
//             give_back() it.
// take() waits while every batch is with the consumers; receive() waits while nothing was sent.
// Each batch sent goes to one consumer; with several, they receive in the order sent but may
// finish in any order. The consumers must drain the pipe until receive() answers none, or a
// producer may wait forever.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

namespace ferrolanth {

template <class Batch>
class BatchPipe {
 public:
  // `batches` default-constructed batches: at least one, or none for a pipe that only carries
  // batches made elsewhere (whose take() would wait forever).
  explicit BatchPipe(std::size_t batches) {
    for (std::size_t i = 0; i < batches; ++i) free_.push_back(std::make_unique<Batch>());
  }
  BatchPipe(const BatchPipe&) = delete;
  BatchPipe& operator=(const BatchPipe&) = delete;

  [[nodiscard]] std::unique_ptr<Batch> take() {
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [&] { return !free_.empty(); });
    return pop(free_);
  }

  void send(std::unique_ptr<Batch> batch) {
    {
      std::lock_guard lock(mutex_);
      sent_.push_back(std::move(batch));
    }
    arrived_.notify_one();
  }

  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    arrived_.notify_all();  // every waiting consumer learns the end
  }

  // The next batch in the order sent; null once closed and every batch was received.
  [[nodiscard]] std::unique_ptr<Batch> receive() {
    std::unique_lock lock(mutex_);
    arrived_.wait(lock, [&] { return !sent_.empty() || closed_; });
    if (sent_.empty()) return nullptr;
    return pop(sent_);
  }

  void give_back(std::unique_ptr<Batch> batch) {
    {
      std::lock_guard lock(mutex_);
      free_.push_back(std::move(batch));
    }
    freed_.notify_one();
  }

 private:
  static std::unique_ptr<Batch> pop(std::deque<std::unique_ptr<Batch>>& from) {
    std::unique_ptr<Batch> batch = std::move(from.front());
    from.pop_front();
    return batch;
  }

  std::mutex mutex_;
  std::condition_variable freed_;
  std::condition_variable arrived_;
  std::deque<std::unique_ptr<Batch>> free_;
  std::deque<std::unique_ptr<Batch>> sent_;
  bool closed_ = false;
};

}  // namespace ferrolanth
