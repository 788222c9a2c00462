#include "product/map_download_result.h"

#include "com/win32_error.h"
#include "product/internet_check_connection.h"
#include "sys/disk_space.h"

namespace ostrel {

using namespace com;

std::int32_t MapDownloadResult(HRESULT hr, const std::string& url, const std::string& downloadFolder) {
  switch (hr) {
    case S_OK: return 0;
    case E_ABORT: return 6;
    case INET_E_RESOURCE_NOT_FOUND:
    case INET_E_OBJECT_NOT_FOUND: return 2;
    case INET_E_DOWNLOAD_FAILURE:
      if (sys::NoFreeBytes(downloadFolder).value_or(false)) return 3;
      return InternetCheckConnection(url) ? 4 : 5;
    case HRESULT_FROM_WIN32(ERROR_DISK_FULL): return 3;
    case INET_E_CONNECTION_TIMEOUT: return 4;
    default: return InternetCheckConnection(url) ? 1 : 5;
  }
}

bool IsRetriedDownloadResult(std::int32_t result) { return result == 1 || result == 4 || result == 5; }

}  // namespace ostrel
