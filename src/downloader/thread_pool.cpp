#include "downloader/thread_pool.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <deque>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/thread_annotations.h"
#include "sys/crash_handler.h"

namespace downloader {
namespace {

// Beyond this many lanes hashing is bound by memory bandwidth, not by cores.
constexpr std::size_t kMaxLanes = 8;
// A hash pass and the hashing of the blocks that arrive overlap at the end of
// a transfer, each with its lanes; a lane blocks its thread while it works.
constexpr std::size_t kMaxThreads = 2 * kMaxLanes;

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
    // An idle thread already woken for a queued item is not free: the lanes of
    // one job are queued together and must run side by side.
    if (idle_ <= items_.size() && threads_.size() < kMaxThreads) {
      try {
        threads_.emplace_back([this] {
          pthread_setname_np(pthread_self(), "stub-pool");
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

std::size_t ParallelLanes() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 1;
  return std::clamp<std::size_t>(static_cast<std::size_t>(CPU_COUNT(&allowed)), 1, kMaxLanes);
}

}  // namespace downloader
