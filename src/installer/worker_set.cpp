/*
 * Runs script work on threads that stay listed until they are joined, either by a later Start that
 * finds them finished or by JoinAll. One mutex guards the list, the finished marks and the stop
 * flag, and joins happen outside it because an ending worker needs it. A stop is only a request:
 * bodies must poll for it or sleep through SleepUnlessStopped.
 */
#include "installer/worker_set.h"

#include <system_error>
#include <utility>

#include "sys/crash_handler.h"

namespace installer {

WorkerSet::~WorkerSet() { JoinAll(); }

void WorkerSet::ReapFinishedLocked(std::list<std::thread>& reaped) {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if ((*it)->finished) {
      reaped.push_back(std::move((*it)->thread));
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

bool WorkerSet::Start(std::function<void()> body) {
  std::list<std::thread> reaped;
  {
    base::MutexLock guard(mutex_);
    // Tested under the lock that RequestStop takes, so a JoinAll after RequestStop misses no late
    // worker.
    if (stopRequested_) return false;
    ReapFinishedLocked(reaped);
    auto worker = std::make_unique<Worker>();
    Worker* record = worker.get();
    try {
      // The record outlives the thread: it leaves the list only once
      // finished is set, and the thread touches nothing after that.
      record->thread = std::thread([this, record, body = std::move(body)] {
        sys::AlternateSignalStack signalStack;
        body();
        // Blocks until Start has released the lock, so the record is already listed when it is
        // marked.
        base::MutexLock done(mutex_);
        record->finished = true;
      });
    } catch (const std::system_error&) {
      return false;
    }
    workers_.push_back(std::move(worker));
  }
  for (std::thread& t : reaped) t.join();
  return true;
}

void WorkerSet::RequestStop() {
  {
    base::MutexLock guard(mutex_);
    stopRequested_ = true;
  }
  stopChanged_.NotifyAll();
}

bool WorkerSet::StopRequested() const {
  base::MutexLock guard(mutex_);
  return stopRequested_;
}

bool WorkerSet::SleepUnlessStopped(std::chrono::milliseconds duration) {
  // A fixed end time keeps early wake-ups from lengthening the wait.
  const auto deadline = std::chrono::steady_clock::now() + duration;
  base::MutexLock guard(mutex_);
  while (!stopRequested_ && stopChanged_.WaitUntil(mutex_, deadline)) {
  }
  return !stopRequested_;
}

void WorkerSet::JoinAll() {
  std::list<std::unique_ptr<Worker>> all;
  {
    base::MutexLock guard(mutex_);
    all.swap(workers_);
  }
  for (auto& worker : all) worker->thread.join();
}

}  // namespace installer
