/*
 * Runs posted jobs on one worker thread: post appends under the mutex and wakes the worker, run
 * pops jobs in order and calls each outside the lock, close sets stopping_ and empties the queue,
 * and stop then joins.
 */
#include "common/job_thread.hpp"

#include <pthread.h>

#include <string>
#include <system_error>
#include <utility>

#include "common/fatal.hpp"

namespace ferrolanth {

JobThread::JobThread(const char* name) {
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error& error) {
    fatal(std::string("failed to spawn the thread ") + name + ": " + error.what());
  }
  // Linux keeps 15 characters plus the terminator; the result is not checked.
  pthread_setname_np(thread_.native_handle(), std::string(name).substr(0, 15).c_str());
}

JobThread::~JobThread() { stop(); }

bool JobThread::post(Job job) {
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      queue_.push_back(std::move(job));
      wake_.notify_one();
      return true;
    }
  }
  return false;  // `job` is destroyed here, outside the mutex: its destructor may post elsewhere
}

void JobThread::close() {
  std::deque<Job> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(queue_);
  }
  wake_.notify_one();
  // `dropped` goes here, outside the mutex.
}

void JobThread::stop() {
  close();
  std::lock_guard joining(join_mutex_);
  if (thread_.joinable()) thread_.join();
}

void JobThread::run() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Checked before the queue, so the worker ends as soon as close is called.
      if (stopping_) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    job();
  }
}

}  // namespace ferrolanth
