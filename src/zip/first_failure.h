// The lowest index of an entry that the caller's thread found to have failed
// (preparing it, or retiring it), read by the workers of the extraction.
// Entries after it can never stay on disk: none is prepared any more, and
// those in flight stop at their next piece. The mark only moves down. A
// hint for saving work: the results themselves are handed over under the
// workers' lock. A worker's own failure is not marked here: the entries after
// it go on until it is retired, so what they did is the same whichever
// thread is faster.
#pragma once

#include <atomic>
#include <limits>

namespace zip {

class FirstFailure {
 public:
  void Record(unsigned index) {
    unsigned seen = index_.load(std::memory_order_relaxed);
    while (index < seen && !index_.compare_exchange_weak(seen, index, std::memory_order_relaxed)) {
    }
  }
  // True once an entry before `index` failed.
  bool IsBefore(unsigned index) const { return index_.load(std::memory_order_relaxed) < index; }

 private:
  std::atomic<unsigned> index_{std::numeric_limits<unsigned>::max()};
};

}  // namespace zip
