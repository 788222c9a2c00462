// The worker threads of one script object. The script starts them and never
// waits for them; their owner waits for all of them before the object they
// use goes away, and can ask them to stop early.
//
// Any thread may call every method; JoinAll must not be called from a
// worker of the same set.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace downloadmanagercore {

class WorkerSet {
 public:
  WorkerSet() = default;
  ~WorkerSet();  // JoinAll
  WorkerSet(const WorkerSet&) = delete;
  WorkerSet& operator=(const WorkerSet&) = delete;

  // Runs body on a new thread. False, with nothing started, when the system
  // cannot make a thread or a stop was already requested.
  bool Start(std::function<void()> body);

  // Wakes every SleepUnlessStopped and makes later ones return at once.
  void RequestStop();
  bool StopRequested() const;
  // Waits for the duration; false when a stop was requested (before or
  // during the wait).
  bool SleepUnlessStopped(std::chrono::milliseconds duration);

  // Waits until every thread started so far has ended.
  void JoinAll();

 private:
  struct Worker {
    std::thread thread;
    bool finished = false;  // guarded by mutex_
  };
  // Joins the threads that have already ended (their join is immediate).
  void ReapFinishedLocked(std::list<std::thread>& reaped);

  mutable std::mutex mutex_;
  std::condition_variable stopChanged_;
  bool stopRequested_ = false;
  std::list<std::unique_ptr<Worker>> workers_;
};

}  // namespace downloadmanagercore
