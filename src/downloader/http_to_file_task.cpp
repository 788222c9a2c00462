/*
 * Downloads one byte range over HTTP and writes it to an open file descriptor, requesting the rest
 * again when a transfer ends short without an error. Start launches an HTTP task whose events come
 * back through HttpCallback: the header is checked against the wanted range, data is written and
 * counted in offset and remaining, and completion either finishes the task or begins the next
 * attempt. Refusals and cancellation go through Close, while Complete tells the owner the outcome
 * and gives back the reference taken in Start.
 */
#include "downloader/http_to_file_task.h"

#include <chrono>

#include "base/thread_annotations.h"
#include "com/win32_error.h"
#include "downloader/http_task.h"
#include "downloader/retry_limits.h"
#include "sys/file_io.h"

namespace downloader {
namespace {

class HttpToFileTask : public ITask, public TaskLock<HttpToFileTask, HRESULT> {
 public:
  class HttpCallback : public IHttpCallback {
   public:
    explicit HttpCallback(HttpToFileTask* task) : task(task) {}
    void OnComplete(HRESULT hr) override { task->OnComplete(hr); }
    void OnHttpHeader(const HttpResponseHeader& header) override { task->OnHttpHeader(header); }
    void OnData(Chunk chunk) override { task->OnData(chunk); }

   protected:
    ~HttpCallback() = default;

   private:
    HttpToFileTask* task;  // not counted: the task outlives its HTTP tasks
  };

  HttpToFileTask(const std::string& url, int fd, std::int64_t offset, std::int64_t size, IHttpToFileCallback* owner,
                 ILogger* logger, const net::TransferSettings& settings)
      : url(url),
        file(fd),
        offset(offset),
        remaining(size),
        owner(owner),
        logger(logger),
        settings(settings),
        progressMark(offset) {}

  void Start() override {
    // Complete can give up the reference taken below before this method returns, so a local one
    // keeps the object alive until the end.
    const ComPtr<ITask> protector(this);
    Open();
    logger->Log("HttpToFileTask::Start", "Start download %s (OFFSET:%lld SIZE:%lld) to file.", url.c_str(),
                static_cast<long long>(offset), static_cast<long long>(remaining));
    // This reference belongs to the running download and is given back at the end of Complete. It
    // must be taken before StartHttp, because the HTTP task may complete before that call returns.
    AddRef();
    if (StartHttp()) {
      Leave();
      return;
    }
    Close(com::E_OUTOFMEMORY);
    Complete();
  }

  void Cancel() override {
    logger->Log("HttpToFileTask::Cancel", "Cancel.");
    Close(kInternetCancelled);
  }

  void StoreResult(HRESULT hr) { result = hr; }
  void OnClosed() {
    // Holding innerLock keeps SetInner from replacing or releasing the HTTP task between the test
    // and the Cancel call. inner is null before the first attempt and between attempts.
    base::MutexLock lock(innerLock);
    if (inner) inner->Cancel();
  }

 protected:
  ~HttpToFileTask() = default;

 private:
  bool StartHttp(std::chrono::milliseconds delay = {}) {
    const char* const where = "HttpToFileTask::StartHttp";
    auto callback = ComPtr<HttpCallback>::Adopt(details::Object<HttpCallback>::Create(this));
    if (!callback) {
      logger->Log(where, "Create HttpCallback failed.");
      return false;
    }
    ITask* task = nullptr;
    if (logger) {
      task = CreateHttpTask(url, HttpRange{offset, remaining, etag}, callback.Get(), logger.Get(), delay, settings);
    }
    // The pause is added so that OnComplete does not count it as transfer time: with a 2 s pause
    // and 3 s of transfer, elapsed is 3 s, not 5 s. Both marks are set before the task starts,
    // since one that completes at once reads them.
    attemptStart = std::chrono::steady_clock::now() + delay;
    attemptOffset = offset;
    callback.Reset();
    if (task == nullptr) {
      logger->Log(where, "Create HttpTask failed.");
      return false;
    }
    SetInner(task);
    task->Start();
    return true;
  }

  void SetInner(ITask* task) {
    base::MutexLock lock(innerLock);
    inner.Attach(task);
  }

  void OnHttpHeader(const HttpResponseHeader& header) {
    if (header.statusCode == 200) {
      // A 200 carries the resource from its first byte, so it fits only while offset is 0 and the
      // total equals what is needed. On a resume at offset 4096 it is refused, as its bytes would
      // land in the wrong place in the file.
      if (offset == 0 && header.total == remaining) {
        etag = header.etag;
        return;
      }
      logger->Log("HttpToFileTask::OnHttpStatusOK", "Unexpected content length %lld/(OFFSET:%lld SIZE:%lld).",
                  static_cast<long long>(header.total), static_cast<long long>(offset),
                  static_cast<long long>(remaining));
    } else if (header.statusCode == 206) {
      if (header.offset == offset && header.size == remaining) return;
      logger->Log("HttpToFileTask::OnHttpStatusPartialContent",
                  "Unexpected content range (OFFSET:%lld SIZE:%lld TOTAL:%lld)/(OFFSET:%lld SIZE:%lld).",
                  static_cast<long long>(header.offset), static_cast<long long>(header.size),
                  static_cast<long long>(header.total), static_cast<long long>(offset),
                  static_cast<long long>(remaining));
    } else {
      logger->Log("HttpToFileTask::OnHttpHeader", "Unexpected HTTP status code %d.", header.statusCode);
      Close(UnexpectedStatusResult(header.statusCode));
      return;
    }
    Close(kInternetIncorrectFormat);
  }

  void OnData(Chunk chunk) {
    // Refused or cancelled already: while the starting thread still holds
    // the lock, the HTTP task has not been cancelled yet and goes on passing
    // the body on, which must not reach the file.
    if (IsClosed()) return;
    const auto n = static_cast<std::int64_t>(chunk.size());
    // Tested before the write, so no part of an oversized chunk reaches the file: 1200 bytes
    // against 1000 remaining are refused and logged as 200 too many.
    if (n > remaining) {
      logger->Log("HttpToFileTask::OnData", "Data large than expected %lld", static_cast<long long>(n - remaining));
      Close(kInternetIncorrectFormat);
      return;
    }
    std::size_t written = 0;
    if (const sys::Result<void> put = sys::WriteAll(file, chunk.data(), chunk.size(), &written); !put.ok()) {
      const com::DWORD error = com::Win32ErrorFromErrno(put.error());
      logger->Log("HttpToFileTask::OnData", "WriteFile failed %u.", error);
      Close(com::HRESULT_FROM_WIN32(error));
    }
    // The owner is given the offset from before the write, so this call must precede the
    // additions. With offset 1000, remaining 500 and 200 bytes written it sees (1000, 200), and
    // then offset is 1200 and remaining 300.
    owner->OnProgress(offset, static_cast<std::int64_t>(written));
    offset += static_cast<std::int64_t>(written);
    remaining -= static_cast<std::int64_t>(written);
  }

  void OnComplete(HRESULT hr) {
    const ComPtr<ITask> protector(this);  // a child that completes at once may end this task
    if (!TryEnter()) return Complete();
    if (com::FAILED(hr) || remaining == 0) {
      Close(hr);
      return Complete();
    }
    logger->Log("HttpToFileTask::OnComplete", "Data not complete %lld needed.", static_cast<long long>(remaining));
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - attemptStart);
    // An attempt clears the stall count only if it passes the furthest mark and also satisfies
    // AttemptMadeProgress. One that goes from 1000 to 1300 but fails the second test counts as
    // stalled and leaves the mark at 1000, though its 300 bytes stay in the file and the next
    // request starts at 1300.
    if (offset > progressMark && net::AttemptMadeProgress(settings, offset - attemptOffset, elapsed)) {
      progressMark = offset;
      stalledAttempts = 0;
    } else if (++stalledAttempts >= kMaxAttemptsWithoutProgress) {
      logger->Log("HttpToFileTask::OnComplete", "Give up after %u attempts without new data.", stalledAttempts);
      Close(kTransferGaveUp);
      return Complete();
    }
    SetInner(nullptr);
    if (StartHttp(PauseBeforeAttempt(stalledAttempts))) return Leave();
    Close(com::E_OUTOFMEMORY);
    Complete();
  }

  // The completion path.
  void Complete() {
    logger->Log("HttpToFileTask::OnComplete", "Complete.");
    SetInner(nullptr);
    // The owner is moved to a local so that the member is already empty during the callback.
    // Release comes last because it may drop the final reference, after which no member may be
    // touched.
    ComPtr<IHttpToFileCallback> finished = std::move(owner);
    finished->OnComplete(result);
    finished.Reset();
    Release();
  }

  const std::string url;
  const int file;
  // offset and remaining move by the same amount in opposite directions, so their sum stays at the
  // end of the wanted range.
  std::int64_t offset;
  std::int64_t remaining;
  ComPtr<IHttpToFileCallback> owner;
  // See HttpToMemTask: OnClosed and a late completion can meet here.
  base::Mutex innerLock;
  ComPtr<ITask> inner GUARDED_BY(innerLock);
  std::string etag;
  HRESULT result = com::S_OK;
  ComPtr<ILogger> logger;
  const net::TransferSettings settings;
  std::int64_t progressMark;                           // the furthest offset any attempt reached
  std::uint32_t stalledAttempts = 0;                   // consecutive attempts that brought nothing new at the floor
  std::chrono::steady_clock::time_point attemptStart;  // when the current attempt's request went out
  std::int64_t attemptOffset = 0;                      // where it started
};

}  // namespace

ITask* CreateHttpToFileTask(const std::string& url, int fd, std::int64_t offset, std::int64_t size,
                            IHttpToFileCallback* owner, ILogger* logger, const net::TransferSettings& settings) {
  return details::Object<HttpToFileTask>::Create(url, fd, offset, size, owner, logger, settings);
}

}  // namespace downloader
