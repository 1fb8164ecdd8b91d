// common/job_thread.hpp
// A thread of its own that runs jobs one at a time, in the order they were posted: the back end's
// way of doing work off the GUI thread while keeping it serial.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace ferrolanth {

// Contract:
//   - jobs run on the one thread of the object, first posted first run (jobs posted from two
//     threads at once run in the order their post() calls took the queue), each to its end
//     before the next starts;
//   - post() and stop() may be called from any thread, and a job may post to its own thread; a
//     job must not stop or destroy the object that runs it;
//   - stop() lets the running job finish, drops every job still queued without running it (each
//     is destroyed, on the thread that called stop), and joins the thread; a job posted after
//     stop() has begun is dropped at once. Calling it again does nothing. Destroying the object
//     stops it. close() is the first half of stop(): it drops the queue and refuses new jobs
//     without waiting for the running one.
// A thread that cannot be started ends the process (fatal).
class JobThread {
 public:
  using Job = std::move_only_function<void()>;

  // `name` is the thread's name for debuggers and ps (15 characters at most are kept).
  explicit JobThread(const char* name);
  ~JobThread();
  JobThread(const JobThread&) = delete;
  JobThread& operator=(const JobThread&) = delete;

  // Queues `job`; false when the thread is stopping or stopped (the job is then destroyed unrun).
  bool post(Job job);

  void close();
  void stop();

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> queue_;
  bool stopping_ = false;
  std::mutex join_mutex_;  // two stop() calls at once: one joins, the other waits for it
  std::thread thread_;  // last: starts once the members it uses exist
};

}  // namespace ferrolanth
