#include "downloader/thread_pool.h"

#include <deque>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/thread_annotations.h"
#include "sys/crash_handler.h"

namespace downloader {
namespace {

// Enough for the few downloads a process runs at once; a work item blocks its
// thread for a whole hash pass.
constexpr std::size_t kMaxThreads = 4;

class ThreadPool {
 public:
  ~ThreadPool() {
    {
      base::MutexLock lock(mutex_);
      stopping_ = true;
    }
    wake_.NotifyAll();
    // Without the lock, which the ending threads need: the pool goes at
    // process exit, when nothing queues items (and so adds threads) any more.
    for (std::thread& thread : threads_) thread.join();
  }

  bool Queue(WorkItem item, void* context) EXCLUDES(mutex_) {
    base::MutexLock lock(mutex_);
    if (idle_ == 0 && threads_.size() < kMaxThreads) {
      try {
        threads_.emplace_back([this] {
          sys::AlternateSignalStack signalStack;
          Run();
        });
      } catch (const std::system_error&) {
        if (threads_.empty()) return false;
      }
    }
    try {
      items_.emplace_back(item, context);
    } catch (const std::bad_alloc&) {
      return false;
    }
    wake_.NotifyOne();
    return true;
  }

 private:
  void Run() EXCLUDES(mutex_) {
    base::MutexLock lock(mutex_);
    for (;;) {
      ++idle_;
      while (!stopping_ && items_.empty()) wake_.Wait(mutex_);
      --idle_;
      if (items_.empty()) return;
      auto [item, context] = items_.front();
      items_.pop_front();
      lock.Unlock();
      item(context);
      lock.Lock();
    }
  }

  base::Mutex mutex_;
  base::ConditionVariable wake_;
  std::deque<std::pair<WorkItem, void*>> items_ GUARDED_BY(mutex_);
  std::vector<std::thread> threads_ GUARDED_BY(mutex_);
  std::size_t idle_ GUARDED_BY(mutex_) = 0;
  bool stopping_ GUARDED_BY(mutex_) = false;
};

}  // namespace

bool QueueWorkItem(WorkItem item, void* context) {
  static ThreadPool pool;
  return pool.Queue(item, context);
}

}  // namespace downloader
