// The engine's synchronous entry point, called from the download worker
// thread.
#pragma once

#include <string>

#include "com/win32_error.h"
#include "downloader/download_api.h"
#include "downloader/http_task.h"
#include "downloader/task_model.h"

namespace downloader {

// Brings the file at path into agreement with the package at url (its meta
// file at url + ".meta"), both URLs first exchanged for tokenized ones where
// the token service gives one. Returns when the download has completed: S_OK
// when every block matches, else the failure HRESULT. A download that runs
// past net::DownloadTimeBound for its package is cancelled and returns
// kDownloadTimedOut. api gives the log and takes the progress; it must stay
// alive for the call.
HRESULT RunSimpleDownload(const std::string& url, const std::string& path, DownloadApi* api);

// The same with the engine's lines going to logger instead of api's log
// (for tools that log elsewhere than to a run's log file), under settings
// (tests give small ones).
HRESULT RunSimpleDownload(const std::string& url, const std::string& path, DownloadApi* api, ILogger* logger,
                          const net::TransferSettings& settings = kEngineTransferSettings);

// The result of a download that took longer than its bound: the client's
// time-out, as a transfer that stalls ends.
constexpr HRESULT kDownloadTimedOut = com::HRESULT_FROM_WIN32(com::ERROR_INTERNET_TIMEOUT);

}  // namespace downloader
