/*
 * Logs an attempt's HRESULT and sorts it into a download result; a code without a case of its own
 * becomes kFailureWhileOnline.
 */
#include "urlbind/download_result_of_transfer.h"

#include "com/win32_error.h"
#include "log/file_logger.h"
#include "sys/disk_space.h"

namespace urlbind {

using namespace com;
using pagecodes::DownloadResult;

DownloadResult DownloadResultOfTransfer(HRESULT hr, const std::string& workFolder, logging::FileLogger* log) {
  log->Debug("TransferDownloadError HRESULT: %x", static_cast<unsigned>(hr));
  switch (hr) {
    case S_OK: return DownloadResult::kSuccess;
    case INET_E_OBJECT_NOT_FOUND: return DownloadResult::kNotFound;
    case INET_E_RESOURCE_NOT_FOUND:
    // BSCHolder ends with S_FALSE when the body was shorter than announced, which makes a
    // truncated download retryable.
    case S_FALSE:
    case INET_E_CONNECTION_TIMEOUT: return DownloadResult::kDownloadFailureOrTimeout;
    case INET_E_DOWNLOAD_FAILURE:
      // If the free space cannot be determined, value_or(false) selects the retryable result.
      return sys::NoFreeBytes(workFolder).value_or(false) ? DownloadResult::kDiskFull : DownloadResult::kDownloadFailureOrTimeout;
    case HRESULT_FROM_WIN32(ERROR_DISK_FULL): return DownloadResult::kDiskFull;
    default: return DownloadResult::kFailureWhileOnline;
  }
}

}  // namespace urlbind
