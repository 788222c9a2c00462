#include "downloader/hash_task.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <vector>

#include "base/thread_annotations.h"
#include "downloader/block_hasher.h"
#include "downloader/download_meta.h"
#include "downloader/sha1.h"
#include "downloader/thread_pool.h"

namespace downloader {
namespace {

// The digests a lane may have ready ahead of the one the callback is due:
// lanes are held back there, so a mismatch early in the file wastes a few
// blocks' work (20 bytes each while they wait), while a lane that the
// machine's other work holds up does not hold up the others at once.
constexpr std::size_t kLeadPerLane = 16;

class HashTask : public ITask {
 public:
  HashTask(int fd, IHashCallback* callback, ArrivalHasher* arrivals)
      : file(fd), callback(callback), arrivals(arrivals) {}

  void Start() override {
    std::int32_t expected = kCreated;
    if (!state.compare_exchange_strong(expected, kRunning)) return;
    AddRef();
    if (!PrepareSha1() || !Plan()) return Finish(HashResult::Failed);
    QueueLanes();
  }

  void Cancel() override {
    std::int32_t expected = kRunning;
    state.compare_exchange_strong(expected, kCancelRequested);
  }

 protected:
  ~HashTask() = default;

 private:
  static constexpr std::int32_t kCreated = 0;
  static constexpr std::int32_t kRunning = 1;
  static constexpr std::int32_t kCancelRequested = 2;

  struct Slot {
    Digest digest;
    bool ready = false;
  };

  // The blocks to read: from the current position to the file's end. A
  // zero-byte read fails on a descriptor that cannot read, as the first
  // block's read would.
  bool Plan() NO_THREAD_SAFETY_ANALYSIS {  // before any lane exists
    struct stat status {};
    first = ::lseek(file, 0, SEEK_CUR);
    std::uint8_t probe = 0;
    if (first < 0 || ::fstat(file, &status) != 0 || ::pread(file, &probe, 0, first) < 0) return false;
    const std::int64_t left = std::max<std::int64_t>(status.st_size - first, 0);
    end = static_cast<std::uint64_t>(BlockCount(left));
    const std::size_t lanes = std::max<std::size_t>(std::min<std::uint64_t>(ParallelLanes(), end), 1);
    try {
      ring.resize(lanes * kLeadPerLane);
    } catch (const std::bad_alloc&) {
      return false;
    }
    running = lanes;
    return true;
  }

  void QueueLanes() EXCLUDES(mutex) {
    std::size_t lanes = 0;
    {
      base::MutexLock lock(mutex);
      lanes = running;
    }
    for (std::size_t lane = 0; lane < lanes; ++lane) {
      if (QueueWorkItem(&HashTask::Lane, this)) continue;
      // Fewer lanes do the same work; with none at all the pool refused it.
      bool last = false;
      HashResult outcome = HashResult::Failed;
      {
        base::MutexLock lock(mutex);
        if (lane == 0) Stop(HashResult::Failed);
        running -= lanes - lane;
        last = running == 0;
        outcome = Outcome();
      }
      if (last) Finish(outcome);
      return;
    }
  }

  static void Lane(void* context) { static_cast<HashTask*>(context)->RunLane(); }

  void RunLane() EXCLUDES(mutex) {
    BlockHasher hasher;
    base::MutexLock lock(mutex);
    if (!hasher.Usable()) Stop(HashResult::Failed);
    for (;;) {
      while (!stopped && nextClaim < end && nextClaim >= nextDue + ring.size()) advanced.Wait(mutex);
      if (stopped || nextClaim >= end) break;
      if (state.load() == kCancelRequested) {
        Stop(HashResult::Cancelled);
        break;
      }
      const std::uint64_t block = nextClaim++;
      lock.Unlock();
      Digest digest;
      const BlockRead read = Known(block, digest) ? BlockRead::Hashed : ReadBlock(hasher, block, digest);
      lock.Lock();
      if (read == BlockRead::Failed) {
        Stop(HashResult::Failed);
        break;
      }
      // The file ended early: the blocks before this one are all there is.
      if (read == BlockRead::End) {
        end = std::min(end, block);
        advanced.NotifyAll();
        continue;
      }
      ring[block % ring.size()] = Slot{digest, true};
      if (!delivering) DeliverInOrder();
    }
    const bool last = --running == 0;
    const HashResult outcome = Outcome();
    lock.Unlock();
    if (last) Finish(outcome);
  }

  bool Known(std::uint64_t block, Digest& digest) const {
    return arrivals && arrivals->Lookup(static_cast<std::uint32_t>(first / kBlockSize + block), digest);
  }

  BlockRead ReadBlock(BlockHasher& hasher, std::uint64_t block, Digest& digest) const {
    return hasher.Hash(file, first + static_cast<std::int64_t>(block) * kBlockSize, kBlockSize, digest);
  }

  // One lane at a time hands the ready digests on in block order, outside
  // the lock, so that the callback sees one block after the other and may
  // cancel between them.
  void DeliverInOrder() REQUIRES(mutex) {
    delivering = true;
    while (!stopped && nextDue < end && ring[nextDue % ring.size()].ready) {
      Slot& slot = ring[nextDue % ring.size()];
      const Digest digest = slot.digest;
      slot.ready = false;
      if (state.load() == kCancelRequested) {
        Stop(HashResult::Cancelled);
        break;
      }
      mutex.unlock();
      callback->OnHash(digest.data());
      mutex.lock();
      ++nextDue;
      advanced.NotifyAll();
    }
    delivering = false;
  }

  void Stop(HashResult result) REQUIRES(mutex) {
    if (stopped) return;
    stopped = true;
    stoppedWith = result;
    advanced.NotifyAll();
  }

  // What OnComplete reports once every lane has ended.
  HashResult Outcome() REQUIRES(mutex) {
    if (stopped) return stoppedWith;
    return state.load() == kCancelRequested ? HashResult::Cancelled : HashResult::Complete;
  }

  void Finish(HashResult result) {
    ComPtr<IHashCallback> finished = std::move(callback);
    finished->OnComplete(result);
    finished.Reset();
    Release();
  }

  const int file;
  ComPtr<IHashCallback> callback;
  const ComPtr<ArrivalHasher> arrivals;
  std::atomic<std::int32_t> state{kCreated};
  std::int64_t first = 0;  // where block 0 of the run starts in the file

  base::Mutex mutex;
  base::ConditionVariable advanced;
  std::vector<Slot> ring GUARDED_BY(mutex);  // digests by block, kLeadPerLane per lane
  std::uint64_t end GUARDED_BY(mutex) = 0;   // blocks of the run
  std::uint64_t nextClaim GUARDED_BY(mutex) = 0;
  std::uint64_t nextDue GUARDED_BY(mutex) = 0;  // the block the callback gets next
  std::size_t running GUARDED_BY(mutex) = 0;    // lanes queued and not yet ended
  bool delivering GUARDED_BY(mutex) = false;
  bool stopped GUARDED_BY(mutex) = false;
  HashResult stoppedWith GUARDED_BY(mutex) = HashResult::Complete;
};

}  // namespace

ITask* CreateHashTask(int fd, IHashCallback* callback, ArrivalHasher* arrivals) {
  return details::Object<HashTask>::Create(fd, callback, arrivals);
}

}  // namespace downloader
