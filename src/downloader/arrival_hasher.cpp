/*
 * Computes block digests while a download is still writing. Arrived turns the byte position into a
 * count of whole blocks and queues pool lanes, which claim blocks in order and hash them outside
 * the lock. Digests are published through per-block atomic flags, so Lookup takes no lock, while
 * the claims and the lane counts share the mutex. A queued lane holds a reference to the object
 * until it ends, and Stop waits for the reads under way.
 */
#include "downloader/arrival_hasher.h"

#include <atomic>
#include <memory>
#include <new>

#include "base/thread_annotations.h"
#include "downloader/block_hasher.h"
#include "downloader/sha1.h"
#include "downloader/thread_pool.h"

namespace downloader {
namespace {

class ArrivalHasherImpl : public ArrivalHasher {
 public:
  ArrivalHasherImpl(int fd, std::int64_t total, std::uint32_t firstBlock, std::uint32_t blockTotal,
                    std::unique_ptr<Digest[]> digests, std::unique_ptr<std::atomic<bool>[]> known)
      : file(fd),
        total(total),
        firstBlock(firstBlock),
        blockTotal(blockTotal),
        digests(std::move(digests)),
        known(std::move(known)),
        nextClaim(firstBlock),
        whole(firstBlock) {}

  // On the HTTP thread; one lane more whenever a block waits and a lane is free.
  void Arrived(std::int64_t reached) override EXCLUDES(mutex) {
    // Rounds down: two and a half blocks count as two. At the total, the last block counts even
    // when it is short.
    const auto wholeNow = reached >= total
                              ? blockTotal
                              : static_cast<std::uint32_t>(std::min<std::int64_t>(reached / kBlockSize, blockTotal));
    {
      base::MutexLock lock(mutex);
      if (wholeNow <= whole) return;
      whole = wholeNow;
      // Lanes are added only up to the number of unclaimed blocks: with whole at 5, nextClaim at 3
      // and one lane, a second is queued; with two, none is.
      if (stopped || lanes >= ParallelLanes() || lanes >= whole - nextClaim) return;
      ++lanes;
    }
    // Taken before queueing, since the lane may run and drop this reference before QueueWorkItem
    // returns.
    AddRef();
    if (QueueWorkItem(&ArrivalHasherImpl::Lane, this)) return;
    {
      base::MutexLock lock(mutex);
      --lanes;
    }
    Release();  // the verification hashes what is left unknown
  }

  bool Lookup(std::uint32_t block, Digest& digest) const override {
    if (block < firstBlock || block >= blockTotal || !known[block - firstBlock].load(std::memory_order_acquire))
      return false;
    digest = digests[block - firstBlock];
    return true;
  }

  void Stop() override EXCLUDES(mutex) {
    base::MutexLock lock(mutex);
    // A lane still queued may run after this, but it sees the flag and leaves without touching the
    // file.
    stopped = true;
    while (reading > 0) readingDone.Wait(mutex);
  }

 protected:
  ~ArrivalHasherImpl() = default;

 private:
  static void Lane(void* context) {
    auto* self = static_cast<ArrivalHasherImpl*>(context);
    self->HashWholeBlocks();
    self->Release();
  }

  void HashWholeBlocks() EXCLUDES(mutex) {
    BlockHasher hasher;
    base::MutexLock lock(mutex);
    while (!stopped && hasher.Usable() && nextClaim < whole) {
      const std::uint32_t block = nextClaim++;
      ++reading;
      lock.Unlock();
      Digest digest;
      // Anything but a whole block is left to the verification, which reads it itself.
      const std::int64_t start = static_cast<std::int64_t>(block) * kBlockSize;
      if (hasher.Hash(file, start, std::min(kBlockSize, total - start), digest) == BlockRead::Hashed) {
        digests[block - firstBlock] = digest;
        // The digest is stored first: a Lookup whose acquire load sees this flag also sees the
        // finished digest.
        known[block - firstBlock].store(true, std::memory_order_release);
      }
      lock.Lock();
      if (--reading == 0 && stopped) readingDone.NotifyAll();
    }
    // Still under the lock that found no more work, so Arrived cannot count on a lane that is
    // already leaving.
    --lanes;
  }

  const int file;
  const std::int64_t total;
  const std::uint32_t firstBlock;
  const std::uint32_t blockTotal;
  // Indexed from firstBlock; a digest is written once, before its flag.
  const std::unique_ptr<Digest[]> digests;
  const std::unique_ptr<std::atomic<bool>[]> known;

  base::Mutex mutex;
  base::ConditionVariable readingDone;
  std::uint32_t nextClaim GUARDED_BY(mutex);  // the next whole block no lane has taken
  std::uint32_t whole GUARDED_BY(mutex);      // blocks before it are whole on disk
  std::size_t lanes GUARDED_BY(mutex) = 0;    // queued or running
  std::size_t reading GUARDED_BY(mutex) = 0;  // lanes between taking a block and storing its digest
  bool stopped GUARDED_BY(mutex) = false;
};

}  // namespace

ArrivalHasher* ArrivalHasher::Create(int fd, std::int64_t total, std::uint32_t firstBlock) {
  const auto blockTotal = static_cast<std::uint32_t>(BlockCount(total));
  // A firstBlock equal to the block count is allowed: the arrays are then empty and Lookup finds
  // nothing.
  if (firstBlock > blockTotal || !PrepareSha1()) return nullptr;
  const std::size_t count = blockTotal - firstBlock;
  std::unique_ptr<Digest[]> digests(new (std::nothrow) Digest[count]);
  std::unique_ptr<std::atomic<bool>[]> known(new (std::nothrow) std::atomic<bool>[count]);
  if (!digests || !known) return nullptr;
  for (std::size_t k = 0; k < count; ++k) known[k].store(false, std::memory_order_relaxed);
  return details::Object<ArrivalHasherImpl>::Create(fd, total, firstBlock, blockTotal, std::move(digests),
                                                    std::move(known));
}

}  // namespace downloader
