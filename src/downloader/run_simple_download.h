// The engine's synchronous entry point, called from the download worker
// thread.
#pragma once

#include <optional>
#include <string>

#include "com/win32_error.h"
#include "downloader/download_api.h"
#include "downloader/download_stop.h"
#include "downloader/http_task.h"
#include "downloader/publisher_key.h"
#include "downloader/task_model.h"

namespace downloader {

// Brings the file at path into agreement with the package at url (its meta
// file at url + ".meta"), both URLs first exchanged for tokenized ones where
// the token service gives one. Returns when the download has completed: S_OK
// when every block matches, else the failure HRESULT. A download that runs
// past net::DownloadTimeBound for its package is cancelled and returns
// kDownloadTimedOut. api gives the log and takes the progress; it must stay
// alive for the call. The build's publisher key, when it has one, must
// verify the meta file's signature at url + ".meta.sig" (exchanged the same
// way) before the meta file is used.
HRESULT RunSimpleDownload(const std::string& url, const std::string& path, DownloadApi* api);

// The same with the engine's lines going to logger instead of api's log
// (for tools that log elsewhere than to a run's log file), the meta file
// checked with publisherKey, when there is one, instead of the build's key,
// and under settings (tests give small ones).
HRESULT RunSimpleDownload(const std::string& url, const std::string& path, DownloadApi* api, ILogger* logger,
                          const std::optional<PublisherKey>& publisherKey = BuildPublisherKey(),
                          const net::TransferSettings& settings = kEngineTransferSettings);
// The build's key under other settings.
HRESULT RunSimpleDownload(const std::string& url, const std::string& path, DownloadApi* api, ILogger* logger,
                          const net::TransferSettings& settings);

// The same, ended early with E_ABORT when stop (which may be null) is
// requested, before the call or while it runs.
HRESULT RunSimpleDownload(const std::string& url, const std::string& path, DownloadApi* api, DownloadStop* stop);
HRESULT RunSimpleDownload(const std::string& url, const std::string& path, DownloadApi* api, ILogger* logger,
                          const std::optional<PublisherKey>& publisherKey, const net::TransferSettings& settings,
                          DownloadStop* stop);

// The result of a download that took longer than its bound: the client's
// time-out, as a transfer that stalls ends.
constexpr HRESULT kDownloadTimedOut = com::HRESULT_FROM_WIN32(com::ERROR_INTERNET_TIMEOUT);

}  // namespace downloader
