/*
 * Logs an attempt's HRESULT and reduces it to a number from 0 to 4, with 1 for a code that has no
 * case of its own.
 */
#include "urlbind/transfer_download_error.h"

#include "com/win32_error.h"
#include "log/file_logger.h"
#include "sys/disk_space.h"

namespace downloadmanagercore {

using namespace com;

std::int32_t TransferDownloadError(HRESULT hr, const std::string& workFolder, logging::FileLogger* log) {
  log->Debug("TransferDownloadError HRESULT: %x", static_cast<unsigned>(hr));
  switch (hr) {
    case S_OK: return 0;
    case INET_E_OBJECT_NOT_FOUND: return 2;
    case INET_E_RESOURCE_NOT_FOUND:
    case S_FALSE:
    case INET_E_CONNECTION_TIMEOUT: return 4;
    // A failed free-space query counts as not full and gives 4.
    case INET_E_DOWNLOAD_FAILURE: return sys::NoFreeBytes(workFolder).value_or(false) ? 3 : 4;
    case HRESULT_FROM_WIN32(ERROR_DISK_FULL): return 3;
    default: return 1;
  }
}

}  // namespace downloadmanagercore
