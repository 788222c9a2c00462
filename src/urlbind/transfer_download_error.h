// The default download's mapping from an attempt's HRESULT to the script's
// download result code; 4 is the only code that is retried.
#pragma once

#include <cstdint>
#include <string>

#include "com/hresult.h"

namespace logging {
class FileLogger;
}

namespace downloadmanagercore {

// Logs "TransferDownloadError HRESULT: %x". INET_E_DOWNLOAD_FAILURE is a
// full disk (3) when the file system of `workFolder` has no byte left that
// we may use, else 4.
std::int32_t TransferDownloadError(com::HRESULT hr, const std::string& workFolder, logging::FileLogger* log);

}  // namespace downloadmanagercore
