/*
 * Carries a download's result to the thread that waits for it, and its progress to the API object.
 */
#include "downloader/download_callback.h"

namespace ostrel {
namespace {

// Wraps instead of clamping: 3221225472 becomes -1073741824.
std::int32_t Low32(std::int64_t value) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(value)); }

}  // namespace

void DownloadCallback::OnComplete(downloader::HRESULT hr) {
  base::MutexLock lock(mutex);
  result = hr;
  // Stays set, so a Wait that begins after completion returns at once.
  signalled = true;
  event.NotifyAll();
}

void DownloadCallback::OnProgress(std::int64_t current, std::int64_t total) {
  api->SetDownloadTotal(Low32(total));
  api->SetDownloadCurrent(Low32(current));
}

downloader::HRESULT DownloadCallback::Wait() {
  base::MutexLock lock(mutex);
  while (!signalled) event.Wait(mutex);
  return result;
}

}  // namespace ostrel
