/*
 * Runs a queue of entries over a growing set of threads. Post queues an entry and may start a
 * thread, Run takes entries from the front and unpacks them without the lock, and WaitFor sleeps
 * until the entry's slot in done_ is set. One mutex guards the queue, the counters and done_.
 */
#include "zip/entry_workers.h"

#include <utility>

#include "sys/crash_handler.h"
#include "zip/entry_unpacker.h"

namespace zip {

EntryWorkers::EntryWorkers(unsigned threads, unsigned entryCount, const DescriptorStream& dataStream,
                           const FirstFailure& failure)
    : maxThreads_(threads), dataStream_(dataStream), failure_(failure), done_(entryCount, false) {}

EntryWorkers::~EntryWorkers() {
  std::vector<std::thread> threads;
  {
    base::MutexLock lock(mutex_);
    stopping_ = true;
    // Moved out so that the joins run without the lock, which the workers need to finish.
    threads = std::move(threads_);
  }
  posted_.NotifyAll();
  for (std::thread& thread : threads) thread.join();
}

void EntryWorkers::Post(PendingEntry* entry) {
  base::MutexLock lock(mutex_);
  // The size compared below includes this entry: with one idle thread and two entries queued,
  // another thread starts.
  queue_.push_back(entry);
  // A thread more only when every idle one already has an entry to take.
  if (queue_.size() > idle_ && threads_.size() < maxThreads_)
    threads_.emplace_back([this] {
      sys::AlternateSignalStack signalStack;
      Run();
    });
  lock.Unlock();
  posted_.NotifyOne();
}

void EntryWorkers::WaitFor(const PendingEntry& entry) {
  base::MutexLock lock(mutex_);
  while (!done_[entry.index]) finished_.Wait(mutex_);
}

// On each worker thread.
void EntryWorkers::Run() {
  EntryUnpacker unpacker(dataStream_, failure_);
  base::MutexLock lock(mutex_);
  for (;;) {
    ++idle_;
    while (!stopping_ && queue_.empty()) posted_.Wait(mutex_);
    --idle_;
    // Stopping alone does not end a thread; entries still queued are unpacked first.
    if (queue_.empty()) return;
    PendingEntry* entry = queue_.front();
    queue_.pop_front();
    lock.Unlock();
    unpacker.Unpack(*entry);
    lock.Lock();
    // Set under the lock after Unpack, so a caller that sees it also sees the entry's results.
    done_[entry->index] = true;
    finished_.NotifyAll();
  }
}

}  // namespace zip
