/*
 * Lets one thread wait for a task that reports from others: completion and a changed total are
 * stored under the mutex and wake the waiter, which then checks the state again.
 */
#include "downloader/simple_download_callback.h"

#include <chrono>

namespace downloader {
namespace {

// For example, 3 GiB (3221225472) becomes -1073741824.
std::int32_t Low32(std::int64_t value) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(value)); }

}  // namespace

void SimpleDownloadCallback::OnComplete(downloader::HRESULT hr) {
  base::MutexLock lock(mutex);
  result = hr;
  signalled = true;
  event.NotifyAll();
}

void SimpleDownloadCallback::OnProgress(std::int64_t current, std::int64_t total) {
  {
    base::MutexLock lock(mutex);
    if (total != packageSize) {
      packageSize = total;
      event.NotifyAll();  // the bound has moved
    }
  }
  api->SetDownloadTotal(Low32(total));
  api->SetDownloadCurrent(Low32(current));
}

downloader::HRESULT SimpleDownloadCallback::Wait() {
  base::MutexLock lock(mutex);
  while (!signalled) event.Wait(mutex);
  return result;
}

bool SimpleDownloadCallback::WaitWithin(const net::TransferSettings& settings, downloader::HRESULT* completed) {
  const auto started = std::chrono::steady_clock::now();
  base::MutexLock lock(mutex);
  while (!signalled) {
    // Worked out anew on each pass but from the same start, so a newly known package size moves
    // the bound without restarting the clock.
    const auto deadline = started + net::DownloadTimeBound(settings, packageSize);
    if (std::chrono::steady_clock::now() >= deadline) return false;
    event.WaitUntil(mutex, deadline);
  }
  *completed = result;
  return true;
}

}  // namespace downloader
