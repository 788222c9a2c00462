// The engine's synchronous entry point, called from the download worker
// thread.
#pragma once

#include <optional>
#include <string>

#include "com/win32_error.h"
#include "downloader/download_api.h"
#include "downloader/download_meta.h"
#include "downloader/download_stop.h"
#include "downloader/http_task.h"
#include "downloader/package_trust.h"
#include "downloader/task_model.h"

namespace downloader {

// What a successful download checked its package against: the meta file's
// block digests and, with a publisher key, the statement that let it in
// (empty without one), for whoever must check the package again later.
struct VerifiedPackage {
  DownloadMetaSimple meta;
  std::string statement;
};

// Brings the file at path into agreement with the package at url (its meta
// file at url + ".meta"), both URLs first exchanged for tokenized ones where
// the token service gives one. Returns when the download has completed: S_OK
// when every block matches, else the failure HRESULT. A download that runs
// past net::DownloadTimeBound for its package is cancelled and returns
// kDownloadTimedOut; one whose stop (which may be null) is requested, before
// the call or while it runs, ends with E_ABORT. api gives the log and takes
// the progress; it must stay alive for the call. With the build's publisher
// key, the statement at url + ".meta.sig" (exchanged the same way) must be
// the publisher's and name expected before the meta file is used; without
// one, expected is not looked at. What the package was checked against is
// left in verified (when given) after a success.
HRESULT RunSimpleDownload(const std::string& url, const std::string& path, DownloadApi* api,
                          const ExpectedPackage& expected, DownloadStop* stop = nullptr,
                          VerifiedPackage* verified = nullptr);

// The same with the engine's lines going to logger instead of api's log
// (for tools that log elsewhere than to a run's log file), the statement
// checked under trust (nothing: the package is trusted on its transport
// alone) instead of the build's, and under settings (tests give small ones).
HRESULT RunSimpleDownload(const std::string& url, const std::string& path, DownloadApi* api, ILogger* logger,
                          const std::optional<PackageTrust>& trust,
                          const net::TransferSettings& settings = kEngineTransferSettings,
                          DownloadStop* stop = nullptr, VerifiedPackage* verified = nullptr);

// The result of a download that took longer than its bound: the client's
// time-out, as a transfer that stalls ends.
constexpr HRESULT kDownloadTimedOut = com::HRESULT_FROM_WIN32(com::ERROR_INTERNET_TIMEOUT);

}  // namespace downloader
