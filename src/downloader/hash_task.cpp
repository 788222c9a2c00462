#include "downloader/hash_task.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>

#include "downloader/download_meta.h"
#include "downloader/sha1.h"
#include "downloader/thread_pool.h"

namespace downloader {
namespace {

class HashTask : public ITask {
 public:
  HashTask(int fd, IHashCallback* callback) : file(fd), callback(callback) {}

  void Start() override {
    std::int32_t expected = kCreated;
    if (!state.compare_exchange_strong(expected, kRunning)) return;
    AddRef();
    if (!PrepareSha1() || !QueueWorkItem(&HashTask::Worker, this)) Finish(HashResult::Failed);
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

  static void Worker(void* context) {
    auto* task = static_cast<HashTask*>(context);
    task->Finish(task->Run());
  }

  HashResult Run() {
    const std::unique_ptr<std::uint8_t[]> block(new (std::nothrow) std::uint8_t[kBlockSize]);
    if (!block) return HashResult::Failed;
    Digest digest;
    for (;;) {
      if (state.load() == kCancelRequested) return HashResult::Cancelled;
      ssize_t got;
      do got = ::read(file, block.get(), kBlockSize);
      while (got < 0 && errno == EINTR);
      if (got < 0) return HashResult::Failed;
      if (got == 0) return HashResult::Complete;
      if (!Sha1Digest(std::span<const std::uint8_t>(block.get(), static_cast<std::size_t>(got)), digest))
        return HashResult::Failed;
      callback->OnHash(digest.data());
    }
  }

  void Finish(HashResult result) {
    ComPtr<IHashCallback> finished = std::move(callback);
    finished->OnComplete(result);
    finished.Reset();
    Release();
  }

  const int file;
  ComPtr<IHashCallback> callback;
  std::atomic<std::int32_t> state{kCreated};
};

}  // namespace

ITask* CreateHashTask(int fd, IHashCallback* callback) { return details::Object<HashTask>::Create(fd, callback); }

}  // namespace downloader
