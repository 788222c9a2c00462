#include "downloader/download_stop.h"

#include <utility>

namespace downloader {

void DownloadStop::Request() {
  com::ComPtr<ITask> running;
  {
    base::MutexLock guard(mutex_);
    requested_ = true;
    running = running_;
  }
  // Outside the lock: a cancel may complete the task on this thread, and
  // its waiter then detaches.
  if (running) running->Cancel();
}

bool DownloadStop::Requested() const {
  base::MutexLock guard(mutex_);
  return requested_;
}

void DownloadStop::Attach(ITask* task) {
  {
    base::MutexLock guard(mutex_);
    if (!requested_) {
      running_ = com::ComPtr<ITask>(task);
      return;
    }
  }
  task->Cancel();
}

void DownloadStop::Detach() {
  com::ComPtr<ITask> running;
  base::MutexLock guard(mutex_);
  running = std::move(running_);
}

}  // namespace downloader
