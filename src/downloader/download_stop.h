// A way for another thread to end synchronous downloads early: the task that
// runs when the stop is requested is cancelled (it ends with E_ABORT), and
// every download started afterwards ends with E_ABORT before it sends
// anything. A stop is never taken back.
//
// Any thread.
#pragma once

#include "base/thread_annotations.h"
#include "com/com_ptr.h"
#include "downloader/task_model.h"

namespace downloader {

class DownloadStop {
 public:
  DownloadStop() = default;
  DownloadStop(const DownloadStop&) = delete;
  DownloadStop& operator=(const DownloadStop&) = delete;

  void Request() EXCLUDES(mutex_);
  bool Requested() const EXCLUDES(mutex_);

  // For the synchronous entry point, after it has started task: the task a
  // request cancels until Detach. A task attached after the request is
  // cancelled at once (a cancel before Start would be lost: the task opens
  // its lock only when it starts).
  void Attach(ITask* task) EXCLUDES(mutex_);
  void Detach() EXCLUDES(mutex_);

 private:
  mutable base::Mutex mutex_;
  bool requested_ GUARDED_BY(mutex_) = false;
  com::ComPtr<ITask> running_ GUARDED_BY(mutex_);
};

}  // namespace downloader
