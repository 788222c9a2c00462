#include "downloader/thread_pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace downloader {
namespace {

// Enough for the few downloads a process runs at once; a work item blocks its
// thread for a whole hash pass.
constexpr std::size_t kMaxThreads = 4;

class ThreadPool {
 public:
  ~ThreadPool() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

  bool Queue(WorkItem item, void* context) {
    std::lock_guard lock(mutex_);
    if (idle_ == 0 && threads_.size() < kMaxThreads) {
      try {
        threads_.emplace_back([this] { Run(); });
      } catch (const std::system_error&) {
        if (threads_.empty()) return false;
      }
    }
    try {
      items_.emplace_back(item, context);
    } catch (const std::bad_alloc&) {
      return false;
    }
    wake_.notify_one();
    return true;
  }

 private:
  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      wake_.wait(lock, [this] { return stopping_ || !items_.empty(); });
      --idle_;
      if (items_.empty()) return;
      auto [item, context] = items_.front();
      items_.pop_front();
      lock.unlock();
      item(context);
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::pair<WorkItem, void*>> items_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace

bool QueueWorkItem(WorkItem item, void* context) {
  static ThreadPool pool;
  return pool.Queue(item, context);
}

}  // namespace downloader
