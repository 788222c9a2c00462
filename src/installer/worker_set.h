// The worker threads of one script object. The script starts them and never
// waits for them; their owner waits for all of them before the object they
// use goes away, and can ask them to stop early.
//
// Any thread may call every method; JoinAll must not be called from a
// worker of the same set.
#pragma once

#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <thread>

#include "base/thread_annotations.h"

namespace installer {

class WorkerSet {
 public:
  WorkerSet() = default;
  ~WorkerSet();  // JoinAll
  WorkerSet(const WorkerSet&) = delete;
  WorkerSet& operator=(const WorkerSet&) = delete;

  // Runs body on a new thread. False, with nothing started, when the system
  // cannot make a thread or a stop was already requested.
  bool Start(std::function<void()> body) EXCLUDES(mutex_);

  // Wakes every SleepUnlessStopped and makes later ones return at once.
  void RequestStop() EXCLUDES(mutex_);
  bool StopRequested() const EXCLUDES(mutex_);
  // Waits for the duration; false when a stop was requested (before or
  // during the wait).
  bool SleepUnlessStopped(std::chrono::milliseconds duration) EXCLUDES(mutex_);

  // Waits until every thread started so far has ended.
  void JoinAll() EXCLUDES(mutex_);

 private:
  struct Worker {
    std::thread thread;
    // Guarded by mutex_, which the analysis cannot name from a record of its own.
    bool finished = false;
  };
  // Moves out the threads that have already ended (their join is immediate).
  void ReapFinishedLocked(std::list<std::thread>& reaped) REQUIRES(mutex_);

  mutable base::Mutex mutex_;
  base::ConditionVariable stopChanged_;
  bool stopRequested_ GUARDED_BY(mutex_) = false;
  std::list<std::unique_ptr<Worker>> workers_ GUARDED_BY(mutex_);
};

}  // namespace installer
