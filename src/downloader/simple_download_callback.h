// The product's callback of a synchronous download: turns the task's
// completion into a return value and its progress into the API properties.
#pragma once

#include "base/thread_annotations.h"
#include "downloader/download_api.h"
#include "downloader/task_model.h"
#include "net/transfer_settings.h"

namespace downloader {

class SimpleDownloadCallback : public downloader::IDownloadCallback {
 public:
  // api: not owned; outlives the download (the waiting caller holds it).
  explicit SimpleDownloadCallback(downloader::DownloadApi* api) : api(api) {}

  void OnComplete(downloader::HRESULT hr) override;
  // total, then current, each as its low 32 bits read as a signed number
  // (2 GiB and more read as negative, as the page has always seen them).
  void OnProgress(std::int64_t current, std::int64_t total) override;

  // Blocks without a time-out until OnComplete; returns its result.
  downloader::HRESULT Wait();

  // Blocks until OnComplete, true with its result, or false once the wait
  // has lasted longer than net::DownloadTimeBound allows for the package
  // size the progress has given so far (the allowance alone until the meta
  // file is in): a server that keeps just inside every per-transfer limit
  // still cannot hold the download for ever.
  bool WaitWithin(const net::TransferSettings& settings, downloader::HRESULT* completed);

  downloader::ITask* task = nullptr;  // the task it serves; not counted

 protected:
  ~SimpleDownloadCallback() = default;

 private:
  downloader::DownloadApi* api;
  base::Mutex mutex;
  base::ConditionVariable event;
  bool signalled GUARDED_BY(mutex) = false;
  downloader::HRESULT result GUARDED_BY(mutex) = 0;
  std::int64_t packageSize GUARDED_BY(mutex) = 0;  // the total of the last progress
};

}  // namespace downloader
