// The default download's mapping from an attempt's HRESULT to the script's
// download result; kDownloadFailureOrTimeout is the only one that is retried.
#pragma once

#include <string>

#include "com/hresult.h"
#include "pagecodes/download_result.h"

namespace logging {
class FileLogger;
}

namespace urlbind {

// Logs "TransferDownloadError HRESULT: %x" (the contract's name for this
// mapping, which the log keeps). INET_E_DOWNLOAD_FAILURE is a
// full disk when the file system of `workFolder` has no byte left that we
// may use, else a download failure.
pagecodes::DownloadResult DownloadResultOfTransfer(com::HRESULT hr, const std::string& workFolder,
                                                   logging::FileLogger* log);

}  // namespace urlbind
