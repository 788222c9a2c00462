#include "downloader/download_simple_task.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "base/thread_annotations.h"
#include "com/win32_error.h"
#include "downloader/arrival_hasher.h"
#include "downloader/download_meta.h"
#include "downloader/hash_task.h"
#include "downloader/http_to_file_task.h"
#include "downloader/http_to_mem_task.h"
#include "downloader/retry_limits.h"
#include "sys/unique_fd.h"

namespace downloader {
namespace {

// True unless statvfs shows that the file's folder cannot give the package
// the room it still lacks: sizing makes a sparse file, so a package larger
// than the disk would otherwise only fail block by block while it is
// written. The blocks the file already holds count as room; the reserve
// kept for root is not ours; a folder that cannot be asked is not short.
bool HasRoomFor(int fd, const std::string& path, std::int64_t total) {
  struct stat file {};
  struct statvfs disk {};
  const std::string folder = std::filesystem::path(path).parent_path().string();
  if (::fstat(fd, &file) != 0 || ::statvfs(folder.empty() ? "." : folder.c_str(), &disk) != 0) return true;
  const auto occupied = static_cast<unsigned long long>(file.st_blocks) * 512;
  const auto available = static_cast<unsigned long long>(disk.f_bavail) * disk.f_frsize;
  return total <= 0 || static_cast<unsigned long long>(total) <= occupied + available;
}

class DownloadSimpleTask : public ITask, public TaskLock<DownloadSimpleTask, HRESULT> {
 public:
  // The meta file and its statement both arrive in memory, each to a step of
  // its own.
  template <void (DownloadSimpleTask::*Arrived)(HttpToMemResult&&)>
  class InMemoryCallback : public ITaskCallback<HttpToMemResult&&> {
   public:
    explicit InMemoryCallback(DownloadSimpleTask* task) : task(task) {}
    void OnComplete(HttpToMemResult&& result) override { (task->*Arrived)(std::move(result)); }

   protected:
    ~InMemoryCallback() = default;

   private:
    DownloadSimpleTask* task;
  };

  class HashCallback : public IHashCallback {
   public:
    explicit HashCallback(DownloadSimpleTask* task) : task(task) {}
    void OnComplete(HashResult result) override { task->OnHashComplete(result); }
    void OnHash(const std::uint8_t digest[20]) override { task->OnHash(digest); }

   protected:
    ~HashCallback() = default;

   private:
    DownloadSimpleTask* task;
  };

  class DownloadFileCallback : public IHttpToFileCallback {
   public:
    explicit DownloadFileCallback(DownloadSimpleTask* task) : task(task) {}
    void OnComplete(HRESULT hr) override { task->OnDownloadComplete(hr); }
    void OnProgress(std::int64_t offset, std::int64_t written) override { task->OnDownloadProgress(offset, written); }

   protected:
    ~DownloadFileCallback() = default;

   private:
    DownloadSimpleTask* task;
  };

  DownloadSimpleTask(const std::string& url, const std::string& metaUrl, const std::string& path,
                     IDownloadCallback* owner, ILogger* logger, std::optional<StatementCheck> statement,
                     const net::TransferSettings& settings, std::shared_ptr<DownloadMetaSimple> verifiedMeta)
      : url(url),
        metaUrl(metaUrl),
        path(path),
        statement(std::move(statement)),
        verifiedMeta(std::move(verifiedMeta)),
        owner(owner),
        logger(logger),
        settings(settings) {}

  void Start() override {
    const ComPtr<ITask> protector(this);
    Open();
    logger->Log("DownloadSimpleTask::Start", "Start download %s to %s.", url.c_str(), path.c_str());
    AddRef();
    if (StartMeta()) return Leave();
    Complete();
  }

  void Cancel() override {
    logger->Log("DownloadSimpleTask::Cancel", "Cancel.");
    Close(com::E_ABORT);
  }

  void StoreResult(HRESULT hr) { result = hr; }
  void OnClosed() {
    base::MutexLock lock(innerLock);
    if (inner) inner->Cancel();
  }

 protected:
  ~DownloadSimpleTask() = default;

 private:
  std::size_t BlockTotal() const { return meta.digests.size(); }

  void SetInner(ITask* task) {
    base::MutexLock lock(innerLock);
    inner.Attach(task);
  }
  // For a step of the task: only the steps replace inner, and they run one
  // at a time, so a step reads it without the lock (OnClosed on another
  // thread only reads it too). Taking the lock here could deadlock when
  // the call completes the step at once and that replaces inner.
  ITask* CurrentStepTask() NO_THREAD_SAFETY_ANALYSIS { return inner.Get(); }

  // The step's child: a callback of type Callback for this task, the task
  // that createTask makes with it (holding its own reference to it), set as
  // the inner task and started. False, the task closed with E_OUTOFMEMORY,
  // when either cannot be made. Names are the types', for the log.
  template <typename Callback, typename CreateTask>
  bool StartChild(const char* where, const char* callbackName, const char* taskName, CreateTask createTask) {
    auto callback = ComPtr<Callback>::Adopt(details::Object<Callback>::Create(this));
    if (!callback) return FailCreate(where, callbackName);
    ITask* task = createTask(callback.Get());
    callback.Reset();
    if (task == nullptr) return FailCreate(where, taskName);
    SetInner(task);
    task->Start();
    return true;
  }

  bool FailCreate(const char* where, const char* what) {
    logger->Log(where, "Create %s failed.", what);
    Close(com::E_OUTOFMEMORY);
    return false;
  }

  bool StartMeta() {
    const char* const where = "DownloadSimpleTask::StartMeta";
    if (!statement) logger->Log(where, "No publisher key: the package is trusted on its transport alone.");
    return StartChild<DownloadMetaCallback>(where, "DownloadMetaCallback", "HttpToMemTask",
                                            [&](DownloadMetaCallback* callback) {
                                              net::TransferSettings metaSettings = settings;
                                              metaSettings.maxBodyBytes = MetaFileLimit(settings.maxBodyBytes);
                                              return CreateHttpToMemTask(metaUrl, callback, logger.Get(), metaSettings);
                                            });
  }

  void OnMetaComplete(HttpToMemResult&& metaResult) {
    const ComPtr<ITask> protector(this);  // a child that completes at once may end this task
    if (!TryEnter()) return Complete();
    if (com::FAILED(metaResult.hr)) {
      Close(metaResult.hr);
      return Complete();
    }
    if (statement) {
      signedMeta = std::move(metaResult.buffer);
      SetInner(nullptr);
      if (StartStatement()) return Leave();
      return Complete();
    }
    if (StartFromMeta(metaResult.buffer)) return Leave();
    Complete();
  }

  bool StartStatement() {
    return StartChild<DownloadStatementCallback>("DownloadSimpleTask::StartStatement", "DownloadStatementCallback",
                                                 "HttpToMemTask", [&](DownloadStatementCallback* callback) {
                                                   // Nothing longer than a statement can be is taken in.
                                                   net::TransferSettings statementSettings = settings;
                                                   statementSettings.maxBodyBytes = kMaxStatementBytes;
                                                   return CreateHttpToMemTask(statement->url, callback, logger.Get(),
                                                                              statementSettings);
                                                 });
  }

  // Whatever keeps the statement from us refuses the package: a server that
  // can withhold it must not be able to turn the check off.
  void OnStatementComplete(HttpToMemResult&& statementResult) {
    const ComPtr<ITask> protector(this);  // a child that completes at once may end this task
    const char* const where = "DownloadSimpleTask::OnStatementComplete";
    if (!TryEnter()) return Complete();
    if (com::FAILED(statementResult.hr)) {
      logger->Log(where, "No package statement (0x%08X): the package is refused.",
                  static_cast<unsigned>(statementResult.hr));
      Close(com::TRUST_E_NOSIGNATURE);
      return Complete();
    }
    const Buffer& text = statementResult.buffer;
    const ExpectedPackage& expected = statement->trust.expected;
    const StatementVerdict verdict = VerifyPackageStatement(
        statement->trust.key, std::string_view(reinterpret_cast<const char*>(text.data()), text.size()), expected,
        static_cast<std::int64_t>(std::time(nullptr)));
    std::optional<StatementRefusal> refusal;
    if (const auto* refused = std::get_if<StatementRefusal>(&verdict)) {
      refusal = *refused;
    } else {
      refusal =
          CheckStatementMeta(std::get<PackageStatement>(verdict), std::span(signedMeta.data(), signedMeta.size()));
    }
    if (refusal) {
      logger->Log(where, "%s", StatementRefusalLine(*refusal, expected).c_str());
      Close(StatementRefusalResult(*refusal));
      return Complete();
    }
    const PackageStatement& accepted = std::get<PackageStatement>(verdict);
    logger->Log(where, "The package statement verifies: %s version %s of %s.", accepted.fileName.c_str(),
                accepted.version.c_str(), accepted.productCode.c_str());
    if (statement->accepted) statement->accepted->assign(reinterpret_cast<const char*>(text.data()), text.size());
    if (StartFromMeta(signedMeta)) return Leave();
    Complete();
  }

  using DownloadMetaCallback = InMemoryCallback<&DownloadSimpleTask::OnMetaComplete>;
  using DownloadStatementCallback = InMemoryCallback<&DownloadSimpleTask::OnStatementComplete>;

  // From a meta file that may be trusted: sizes the file and starts the
  // first hash run. False when the task has closed instead.
  bool StartFromMeta(const Buffer& metaBytes) {
    if (!CreateDownloadMetaSimple(metaBytes, &meta, settings.maxBodyBytes)) {
      logger->Log("DownloadSimple::OnMetaComplete", "CreateDownloadMetaSimple failed.");
      Close(com::E_FAIL);
      return false;
    }
    if (verifiedMeta) *verifiedMeta = meta;
    total = meta.total;
    current = 0;
    owner->OnProgress(0, total);
    if (!PrepareStart()) return false;
    SetInner(nullptr);
    return StartHash();
  }

  // Closes with the HRESULT of the current errno after logging message.
  void FailWithErrno(const char* where, const char* message) {
    const com::DWORD error = com::LastWin32Error();
    logger->Log(where, message, error);
    Close(com::HRESULT_FROM_WIN32(error));
  }

  bool PrepareStart() {
    const char* const where = "DownloadSimpleTask::PrepareStart";
    // Share mode 0: a second holder of the file (another run) is refused
    // with a sharing violation instead of both writing into it.
    sys::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (!fd || ::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
      FailWithErrno(where, "CreateFileW failed %u.");
      return false;
    }
    if (::lseek(fd.Get(), meta.total, SEEK_SET) < 0) {
      FailWithErrno(where, "SetFilePointerEx failed %u.");
      return false;
    }
    // Sizing that allocates fails here on a disk without the room.
    if (!HasRoomFor(fd.Get(), path, meta.total)) {
      logger->Log(where, "SetEndOfFile failed %u.", com::ERROR_DISK_FULL);
      Close(com::HRESULT_FROM_WIN32(com::ERROR_DISK_FULL));
      return false;
    }
    if (::ftruncate(fd.Get(), meta.total) != 0) {
      FailWithErrno(where, "SetEndOfFile failed %u.");
      return false;
    }
    file = std::move(fd);
    nextBlock = 0;
    return true;
  }

  bool SeekToBlock(const char* where) {
    if (::lseek(file.Get(), static_cast<off_t>(nextBlock) * kBlockSize, SEEK_SET) >= 0) return true;
    FailWithErrno(where, "SetFilePointerEx failed %u.");
    return false;
  }

  bool StartHash() {
    const char* const where = "DownloadSimpleTask::StartHash";
    if (!SeekToBlock(where)) return false;
    return StartChild<HashCallback>(where, "HashCallback", "HashTask", [&](HashCallback* callback) {
      ITask* task = CreateHashTask(file.Get(), callback, arrivals.Get());
      if (task != nullptr) logger->Log(where, "Start hash from block %zu.", static_cast<std::size_t>(nextBlock));
      return task;
    });
  }

  // On the hash thread, outside the lock.
  void OnHash(const std::uint8_t digest[20]) {
    const char* const where = "DownloadSimpleTask::OnHash";
    if (nextBlock >= BlockTotal()) {
      logger->Log(where, "Unexpected hash data %zu/%zu.", static_cast<std::size_t>(nextBlock), BlockTotal());
      Close(com::E_FAIL);
      return;
    }
    if (std::memcmp(digest, meta.digests[nextBlock].data(), kDigestSize) != 0) {
      logger->Log(where, "Hash mismatch found for block %zu.", static_cast<std::size_t>(nextBlock));
      CurrentStepTask()->Cancel();
      return;
    }
    ++nextBlock;
    const std::int64_t verified = std::min<std::int64_t>(static_cast<std::int64_t>(nextBlock) * kBlockSize, total);
    if (verified > current) current = verified;
    owner->OnProgress(current, total);
  }

  void OnHashComplete(HashResult hashResult) {
    const ComPtr<ITask> protector(this);  // a child that completes at once may end this task
    const char* const where = "DownloadSimpleTask::OnHashComplete";
    if (!TryEnter()) return Complete();
    // The digests of the last download's blocks have served their one pass.
    DropArrivals();
    if (hashResult == HashResult::Failed) {
      logger->Log(where, "Hash failed.");
      Close(com::E_FAIL);
      return Complete();
    }
    if (nextBlock >= BlockTotal()) {
      logger->Log(where, "Hash success.");
      Close(com::S_OK);
      return Complete();
    }
    logger->Log(where, "Hash mismatch.");
    if (!CountRepair()) {
      logger->Log(where, "Block %zu still damaged after %u downloads.", static_cast<std::size_t>(nextBlock),
                  repairsOfBlock);
      Close(com::E_FAIL);
      return Complete();
    }
    SetInner(nullptr);
    if (StartDownload()) return Leave();
    Complete();
  }

  // False when the damaged block has been downloaded too often already: a
  // meta file that does not match the package would otherwise have the rest
  // of the package downloaded again for ever.
  bool CountRepair() {
    if (damagedBlock == nextBlock) {
      ++repairsOfBlock;
    } else {
      damagedBlock = nextBlock;
      repairsOfBlock = 0;
    }
    return repairsOfBlock < kMaxRepairsOfOneBlock;
  }

  bool StartDownload() {
    const char* const where = "DownloadSimpleTask::StartDownload";
    if (!SeekToBlock(where)) return false;
    const std::int64_t start = static_cast<std::int64_t>(nextBlock) * kBlockSize;
    current = start;
    owner->OnProgress(current, total);
    return StartChild<DownloadFileCallback>(
        where, "DownloadFileCallback", "HttpToFileTask", [&](DownloadFileCallback* callback) {
          ITask* task = CreateHttpToFileTask(url, file.Get(), start, total - start, callback, logger.Get(), settings);
          // Made after the step's own objects, and without it the
          // verification reads every block of the range itself.
          if (task != nullptr) arrivals.Attach(ArrivalHasher::Create(file.Get(), total, nextBlock));
          return task;
        });
  }

  // On the HTTP thread while the file task runs; arrivals is only replaced
  // by the steps before and after it.
  void OnDownloadProgress(std::int64_t offset, std::int64_t written) {
    current = offset + written;
    if (arrivals) arrivals->Arrived(current);
    owner->OnProgress(current, total);
  }

  void OnDownloadComplete(HRESULT hr) {
    const ComPtr<ITask> protector(this);  // a child that completes at once may end this task
    if (!TryEnter()) return Complete();
    if (com::FAILED(hr)) {
      Close(hr);
      return Complete();
    }
    // The backlog of blocks still to hash goes to the verification's lanes.
    if (arrivals) arrivals->Stop();
    SetInner(nullptr);
    if (StartHash()) return Leave();
    Complete();
  }

  // Its lanes read the file: they end before it is closed.
  void DropArrivals() {
    if (!arrivals) return;
    arrivals->Stop();
    arrivals.Reset();
  }

  // The completion paths in one: what is not held is skipped.
  void Complete() {
    SetInner(nullptr);
    DropArrivals();
    file.Reset();
    ComPtr<IDownloadCallback> finished = std::move(owner);
    finished->OnComplete(result);
    finished.Reset();
    Release();
  }

  const std::string url;
  const std::string metaUrl;
  const std::string path;
  const std::optional<StatementCheck> statement;
  // Where the meta file the blocks are checked against is left, when given.
  const std::shared_ptr<DownloadMetaSimple> verifiedMeta;
  Buffer signedMeta;  // the meta file while its statement is fetched
  ComPtr<IDownloadCallback> owner;
  // See HttpToMemTask: OnClosed and a late completion can meet here.
  base::Mutex innerLock;
  ComPtr<ITask> inner GUARDED_BY(innerLock);
  HRESULT result = com::S_OK;
  DownloadMetaSimple meta;
  sys::UniqueFd file;
  ComPtr<ArrivalHasher> arrivals;  // the blocks of the current download, hashed as they arrive
  std::uint32_t nextBlock = 0;
  std::int64_t current = 0;
  std::int64_t total = 0;
  ComPtr<ILogger> logger;
  const net::TransferSettings settings;
  std::uint32_t damagedBlock = UINT32_MAX;  // the block the last verification stopped at
  std::uint32_t repairsOfBlock = 0;         // downloads of it that did not repair it
};

}  // namespace

ITask* CreateDownloadSimpleTask(const std::string& url, const std::string& metaUrl, const std::string& path,
                                IDownloadCallback* owner, ILogger* logger, std::optional<StatementCheck> statement,
                                const net::TransferSettings& settings,
                                std::shared_ptr<DownloadMetaSimple> verifiedMeta) {
  return details::Object<DownloadSimpleTask>::Create(url, metaUrl, path, owner, logger, std::move(statement), settings,
                                                     std::move(verifiedMeta));
}

}  // namespace downloader
