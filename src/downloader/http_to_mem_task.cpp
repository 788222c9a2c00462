/*
 * Downloads a whole resource into a memory buffer and hands it to the owner, starting further HTTP
 * requests when a transfer ends short without an error. A 200 response sizes the buffer and sets
 * position to 0, OnData copies chunks in at position, and a 206 is accepted only if it continues
 * exactly there. OnComplete then finishes the task or starts another attempt, and Complete moves
 * the result to the owner. Init must succeed before Start, since it creates the callback object
 * used by every attempt.
 */
#include "downloader/http_to_mem_task.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "base/thread_annotations.h"
#include "downloader/http_task.h"
#include "downloader/retry_limits.h"

namespace downloader {
namespace {

// Being exclusive, this makes 2147483646 the largest length that OnHttpStatusOK can accept,
// whatever the settings allow.
constexpr std::int64_t kMaxLength = 0x7FFFFFFF;  // exclusive

class HttpToMemTask : public ITask, public TaskLock<HttpToMemTask, HRESULT> {
 public:
  // The task holds a counted reference to this object while the pointer back is plain, so the two
  // do not keep each other alive in a cycle.
  class HttpToMemHttpCallback : public IHttpCallback {
   public:
    explicit HttpToMemHttpCallback(HttpToMemTask* task) : task(task) {}
    void OnComplete(HRESULT hr) override { task->OnComplete(hr); }
    void OnHttpHeader(const HttpResponseHeader& header) override { task->OnHttpHeader(header); }
    void OnData(Chunk chunk) override { task->OnData(chunk); }

   protected:
    ~HttpToMemHttpCallback() = default;

   private:
    HttpToMemTask* task;  // not counted: the task outlives its HTTP tasks
  };

  HttpToMemTask(const std::string& url, ITaskCallback<HttpToMemResult&&>* owner, ILogger* logger,
                const net::TransferSettings& settings)
      : url(url), owner(owner), logger(logger), settings(settings) {}

  // Kept apart from the constructor so that a failed allocation can be reported.
  // CreateHttpToMemTask drops the task when this returns false.
  bool Init() {
    responseCallback.Attach(details::Object<HttpToMemHttpCallback>::Create(this));
    return static_cast<bool>(responseCallback);
  }

  void Start() override {
    const ComPtr<ITask> protector(this);
    Open();
    logger->Log("HttpToMemTask::Start", "Start download %s to memory.", url.c_str());
    AddRef();
    if (StartHttp()) {
      Leave();
      return;
    }
    // No HTTP task exists on this path to report completion, so Start closes and completes the
    // task itself. That also gives back the reference taken above.
    Close(com::E_OUTOFMEMORY);
    Complete();
  }

  void Cancel() override {
    logger->Log("HttpToMemTask::Cancel", "Cancel.");
    Close(kInternetCancelled);
  }

  void StoreResult(HRESULT hr) { result.hr = hr; }
  void OnClosed() {
    base::MutexLock lock(innerLock);
    if (inner) inner->Cancel();
  }

 protected:
  ~HttpToMemTask() = default;

 private:
  bool StartHttp(std::chrono::milliseconds delay = {}) {
    HttpRange range;
    if (result.buffer.data() != nullptr) range = HttpRange{position, result.buffer.size(), etag};
    result.hr = com::S_OK;
    ITask* task = nullptr;
    if (responseCallback && logger) {
      task = CreateHttpTask(url, range, responseCallback.Get(), logger.Get(), delay, settings);
    }
    attemptStart = std::chrono::steady_clock::now() + delay;
    // Recorded before the task starts, because OnComplete subtracts it from position to get what
    // this attempt brought, and may run before task->Start returns.
    attemptPosition = position;
    if (task == nullptr) {
      logger->Log("HttpToMemTask::StartHttp", "Create HttpTask failed.");
      return false;
    }
    // The task is published before it is started, so that a Close from another thread finds it in
    // OnClosed and can cancel it while it runs.
    SetInner(task);
    task->Start();
    return true;
  }

  void SetInner(ITask* task) {
    base::MutexLock lock(innerLock);
    inner.Attach(task);
  }
  void ReleaseInner() { SetInner(nullptr); }

  void OnHttpHeader(const HttpResponseHeader& header) {
    if (header.statusCode == 200) {
      OnHttpStatusOK(header.total, header.etag);
    } else if (header.statusCode == 206) {
      OnHttpStatusPartialContent(header.offset, header.size, header.total);
    } else {
      logger->Log("HttpToMemTask::OnHttpHeader", "Unexpected HTTP status code %d.", header.statusCode);
      Close(UnexpectedStatusResult(header.statusCode));
    }
  }

  void OnHttpStatusOK(std::int64_t length, const std::string& newEtag) {
    const char* const where = "HttpToMemTask::OnHttpStatusOK";
    if (length < 0) {
      logger->Log(where, "Unexpected content length %lld.", static_cast<long long>(length));
      Close(kInternetIncorrectFormat);
      return;
    }
    // The smaller of the two limits applies: with maxBodyBytes at 1000000, a length of 1000001 is
    // refused. The test runs before SetSize, so nothing is allocated for a refused length, and the
    // cast to 32 bits cannot lose any of an accepted one.
    if (length > std::min(kMaxLength - 1, settings.maxBodyBytes) ||
        !result.buffer.SetSize(static_cast<std::uint32_t>(length))) {
      logger->Log(where, "Buffer::SetSize(%lld) failed.", static_cast<long long>(length));
      Close(com::E_OUTOFMEMORY);
      return;
    }
    etag = newEtag;
    // A 200 starts the body again from its first byte, even after a partial transfer, so filling
    // restarts too. progressMark is left alone: if an earlier attempt set it to 700, a restart
    // that ends at 500 does not count as progress.
    position = 0;
  }

  void OnHttpStatusPartialContent(std::int64_t offset, std::int64_t size, std::int64_t total) {
    const std::int64_t length = result.buffer.size();
    // The range must start where the buffer is filled to and reach its end. With a 1000-byte
    // buffer and position 400, only offset 400, size 600 and total 1000 pass.
    if (total == length && offset == position && offset + size == total) return;
    logger->Log("HttpToMemTask::OnHttpStatusPartialContent",
                "Unexpected content range (OFFSET:%lld SIZE:%lld TOTAL:%lld)/(POS:%lld SIZE:%zu).",
                static_cast<long long>(offset), static_cast<long long>(size), static_cast<long long>(total),
                static_cast<long long>(position), static_cast<std::size_t>(length));
    Close(kInternetIncorrectFormat);
  }

  void OnData(Chunk chunk) {
    const std::int64_t length = result.buffer.size();
    // This bound keeps the copy inside the buffer: at position 900 of 1000, a 100-byte chunk fits
    // and a 101-byte one is refused whole. Before a 200 has sized the buffer, the length is 0 and
    // only an empty chunk passes.
    if (position + static_cast<std::int64_t>(chunk.size()) > length) {
      logger->Log("HttpToMemTask::OnData", "Data large than expected %lld/%zu.",
                  static_cast<long long>(position + static_cast<std::int64_t>(chunk.size())),
                  static_cast<std::size_t>(length));
      Close(kInternetIncorrectFormat);
      return;
    }
    // An empty chunk may carry a null pointer, which memcpy must not be given even for zero bytes.
    if (!chunk.empty()) std::memcpy(result.buffer.data() + position, chunk.data(), chunk.size());
    position += static_cast<std::int64_t>(chunk.size());
  }

  void OnComplete(HRESULT hr) {
    const ComPtr<ITask> protector(this);  // a child that completes at once may end this task
    if (!TryEnter()) return Complete();
    // An error ends the download without another attempt; only a clean end with bytes still
    // missing goes on to the retry below. An announced length of 0 is complete at once, as
    // position is 0 too.
    if (com::FAILED(hr) || position == static_cast<std::int64_t>(result.buffer.size())) {
      Close(hr);
      return Complete();
    }
    logger->Log("HttpToMemTask::OnComplete", "Data not complete %lld/%zu.", static_cast<long long>(position),
                static_cast<std::size_t>(result.buffer.size()));
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - attemptStart);
    if (position > progressMark && net::AttemptMadeProgress(settings, position - attemptPosition, elapsed)) {
      progressMark = position;
      stalledAttempts = 0;
    } else if (++stalledAttempts >= kMaxAttemptsWithoutProgress) {
      logger->Log("HttpToMemTask::OnComplete", "Give up after %u attempts without new data.", stalledAttempts);
      Close(kTransferGaveUp);
      return Complete();
    }
    ReleaseInner();
    // The pause depends on the stall count, which is 0 after an attempt that made progress.
    if (StartHttp(PauseBeforeAttempt(stalledAttempts))) return Leave();
    Close(com::E_OUTOFMEMORY);
    Complete();
  }

  // The completion path.
  void Complete() {
    logger->Log("HttpToMemTask::OnComplete", "Complete.");
    ReleaseInner();
    ComPtr<ITaskCallback<HttpToMemResult&&>> finished = std::move(owner);
    // The result is moved out here, so nothing after this line may read it.
    finished->OnComplete(std::move(result));
    finished.Reset();
    Release();
  }

  const std::string url;
  ComPtr<ITaskCallback<HttpToMemResult&&>> owner;
  ComPtr<HttpToMemHttpCallback> responseCallback;
  // Replaced by the task's steps, cancelled by OnClosed, which can run on a
  // canceller's thread while a late completion releases it.
  base::Mutex innerLock;
  ComPtr<ITask> inner GUARDED_BY(innerLock);
  std::string etag;
  std::int64_t position = 0;
  HttpToMemResult result;
  ComPtr<ILogger> logger;
  const net::TransferSettings settings;
  std::int64_t progressMark = 0;                       // the furthest position any attempt reached
  std::uint32_t stalledAttempts = 0;                   // consecutive attempts that brought nothing new at the floor
  std::chrono::steady_clock::time_point attemptStart;  // when the current attempt's request went out
  std::int64_t attemptPosition = 0;                    // where it started
};

}  // namespace

ITask* CreateHttpToMemTask(const std::string& url, ITaskCallback<HttpToMemResult&&>* owner, ILogger* logger,
                           const net::TransferSettings& settings) {
  auto* task = details::Object<HttpToMemTask>::Create(url, owner, logger, settings);
  if (task != nullptr && !task->Init()) {
    // Release gives up the reference that creation returned, so the half-built task is freed
    // rather than leaked.
    task->Release();
    return nullptr;
  }
  return task;
}

}  // namespace downloader
