/*
 * Runs one package download to its end on the calling thread. The shorter overload makes a logger
 * over the api's log and derives the trust from expected, then hands over to the longer one, which
 * starts an asynchronous task and blocks on its callback. Once the task has started, the function
 * returns only after the callback has seen completion, so the result and the shared records are
 * final by then.
 */
#include "downloader/run_simple_download.h"

#include "downloader/simple_download_callback.h"
#include "downloader/download_logger.h"
#include "downloader/download_simple_task.h"
#include "downloader/tokenized_url.h"

namespace downloader {

HRESULT RunSimpleDownload(const std::string& url, const std::string& path, DownloadApi* api,
                          const ExpectedPackage& expected, DownloadStop* stop, VerifiedPackage* verified) {
  auto logger = ComPtr<ILogger>::Adopt(details::Object<debug::DownloadLogger>::Create(api->GetLogger()));
  if (!logger) return com::E_OUTOFMEMORY;
  return RunSimpleDownload(url, path, api, logger.Get(), BuildPackageTrust(expected), kEngineTransferSettings, stop,
                           verified);
}

HRESULT RunSimpleDownload(const std::string& url, const std::string& path, DownloadApi* api, ILogger* logger,
                          const std::optional<PackageTrust>& trust, const net::TransferSettings& settings,
                          DownloadStop* stop, VerifiedPackage* verified) {
  if (stop && stop->Requested()) return com::E_ABORT;
  auto callback = ComPtr<downloader::SimpleDownloadCallback>::Adopt(details::Object<downloader::SimpleDownloadCallback>::Create(api));
  if (!callback) return com::E_OUTOFMEMORY;
  std::string packageUrl = url;
  // Built from url before the exchange below rewrites packageUrl, so the suffix lands on the plain
  // URL and not on a tokenized one.
  std::string metaUrl = url + ".meta";
  ResolveTokenizedUrl(packageUrl);
  ResolveTokenizedUrl(metaUrl);
  // Without a key the token service sees no third exchange.
  std::optional<StatementCheck> statement;
  std::shared_ptr<std::string> accepted;
  if (trust) {
    statement = StatementCheck{url + std::string(kStatementSuffix), *trust, std::make_shared<std::string>()};
    ResolveTokenizedUrl(statement->url);
    // A second reference to the string, because the statement itself is moved into the task below.
    accepted = statement->accepted;
  }
  auto verifiedMeta = std::make_shared<DownloadMetaSimple>();
  auto task = ComPtr<ITask>::Adopt(CreateDownloadSimpleTask(packageUrl, metaUrl, path, callback.Get(), logger,
                                                            std::move(statement), settings, verifiedMeta));
  if (!task) return com::E_OUTOFMEMORY;
  callback->task = task.Get();
  task->Start();
  if (stop) stop->Attach(task.Get());
  HRESULT result = com::S_OK;
  const bool inTime = callback->WaitWithin(settings, &result);
  if (!inTime) {
    logger->Log("RunSimpleDownload", "Download not complete within its time bound; cancelled.");
    task->Cancel();
    // Cancel only asks the task to end, and OnComplete still follows, so this second wait is
    // needed. A task that had already succeeded keeps its S_OK here.
    result = callback->Wait();
  }
  if (stop) stop->Detach();
  // A stop's cancel stays an abort; after the bound our own cancel is the
  // only other one the task can have had.
  if (!inTime && result == com::E_ABORT && !(stop && stop->Requested())) return kDownloadTimedOut;
  // The task has completed: nothing writes these any more.
  if (result == com::S_OK && verified) {
    verified->meta = *verifiedMeta;
    verified->statement = accepted ? *accepted : std::string();
  }
  return result;
}

}  // namespace downloader
