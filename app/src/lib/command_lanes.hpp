// lib/command_lanes.hpp
// The two threads on which the page's commands run, beside the GUI thread: the back-end thread and
// the lock lane (see CommandLane). Each is a JobThread: first posted first run, one at a time.
#pragma once

#include "common/job_thread.hpp"
#include "lib/invocation.hpp"

namespace ferrolanth {

// Thread-safe. Both threads start with the object; a thread that cannot start is fatal.
class CommandLanes {
 public:
  CommandLanes() = default;

  // Runs `job` on the thread of `lane` after the jobs posted there before it. False once stopped:
  // the job is dropped unrun.
  bool post(CommandLane lane, JobThread::Job job) {
    return (lane == CommandLane::Lock ? lock_ : back_end_).post(std::move(job));
  }

  // Both lanes: the job running on each finishes, those still queued are dropped unrun, later
  // posts are dropped. Returns once both threads have ended.
  void stop() {
    back_end_.close();
    lock_.close();
    back_end_.stop();
    lock_.stop();
  }

 private:
  JobThread back_end_{"back-end"};
  JobThread lock_{"lock-lane"};
};

}  // namespace ferrolanth
