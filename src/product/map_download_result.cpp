/*
 * Turns the engine's HRESULT into a page code, using the free disk space and a connection check
 * where the code alone is ambiguous, and tells the download loop which codes to retry.
 */
#include "product/map_download_result.h"

#include "com/win32_error.h"
#include "downloader/statement_verification.h"
#include "product/internet_check_connection.h"
#include "sys/disk_space.h"

namespace product {

using namespace com;
using pagecodes::DownloadResult;

DownloadResult MapDownloadResult(HRESULT hr, const std::string& url, const std::string& downloadFolder) {
  // A statement that arrived and was refused says nothing about the
  // network: a failure while the internet is reachable, without a check.
  if (downloader::IsStatementRefusalResult(hr)) return DownloadResult::kFailureWhileOnline;
  switch (hr) {
    case S_OK: return DownloadResult::kSuccess;
    case E_ABORT: return DownloadResult::kAborted;
    case INET_E_RESOURCE_NOT_FOUND:
    case INET_E_OBJECT_NOT_FOUND: return DownloadResult::kNotFound;
    case INET_E_DOWNLOAD_FAILURE:
      // Looked at before the network, since a full disk ends the attempts while both results below
      // allow another. Unknown free space counts as not full.
      if (sys::NoFreeBytes(downloadFolder).value_or(false)) return DownloadResult::kDiskFull;
      return InternetCheckConnection(url) ? DownloadResult::kDownloadFailureOrTimeout : DownloadResult::kNoInternet;
    case HRESULT_FROM_WIN32(ERROR_DISK_FULL): return DownloadResult::kDiskFull;
    case INET_E_CONNECTION_TIMEOUT: return DownloadResult::kDownloadFailureOrTimeout;
    // The check can block for 10 s, so ten such attempts may add 100 s.
    default: return InternetCheckConnection(url) ? DownloadResult::kFailureWhileOnline : DownloadResult::kNoInternet;
  }
}

// A refused statement also gives true here, so a caller that must stop on it has to test the
// HRESULT.
bool IsRetriedDownloadResult(DownloadResult result) {
  return result == DownloadResult::kFailureWhileOnline || result == DownloadResult::kDownloadFailureOrTimeout ||
         result == DownloadResult::kNoInternet;
}

}  // namespace product
