// The threads that unpack entries while the caller's thread reads the
// directory and prepares the entries after them. Threads start as entries
// wait for one, up to the count given, and each keeps its own
// EntryUnpacker; all of them end with the object.
//
// One caller thread posts entries and waits for them; the entries it posts
// must outlive their WaitFor.
#pragma once

#include <deque>
#include <thread>
#include <vector>

#include "base/thread_annotations.h"
#include "zip/descriptor_stream.h"
#include "zip/first_failure.h"
#include "zip/pending_entry.h"

namespace zip {

class EntryWorkers {
 public:
  // `dataStream` is copied for each thread (ArchiveReader::DataStream);
  // `entryCount` bounds the indexes of the entries that will be posted.
  EntryWorkers(unsigned threads, unsigned entryCount, const DescriptorStream& dataStream, const FirstFailure& failure);
  // Lets the threads finish what was posted, then ends them.
  ~EntryWorkers();
  EntryWorkers(const EntryWorkers&) = delete;
  EntryWorkers& operator=(const EntryWorkers&) = delete;

  // Queues the entry for the next free thread.
  void Post(PendingEntry* entry) EXCLUDES(mutex_);
  // Returns once a thread has unpacked the posted entry; its results may be
  // read from then on.
  void WaitFor(const PendingEntry& entry) EXCLUDES(mutex_);

 private:
  void Run() EXCLUDES(mutex_);

  const unsigned maxThreads_;
  const DescriptorStream dataStream_;
  const FirstFailure& failure_;
  base::Mutex mutex_;
  base::ConditionVariable posted_;
  base::ConditionVariable finished_;
  std::deque<PendingEntry*> queue_ GUARDED_BY(mutex_);
  std::vector<bool> done_ GUARDED_BY(mutex_);  // by entry index
  unsigned idle_ GUARDED_BY(mutex_) = 0;       // threads waiting for an entry
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::vector<std::thread> threads_ GUARDED_BY(mutex_);
};

}  // namespace zip
