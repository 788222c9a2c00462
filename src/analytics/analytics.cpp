/*
 * Builds the run's reports from the context and passes them to the transport functions, after
 * checking that a host is set. The start and final reports share one path and differ only in a
 * flag, while the error upload zips the collected logs in a temporary folder first. The list of
 * log files is the state shared between threads, and the mutex guards it.
 */
#include "analytics/analytics.h"

#include <utility>

#include "analytics/analytics_xml.h"
#include "sys/run_folder.h"
#include "sys/temp_folders.h"
#include "zip/add_file_to_zip.h"

namespace analytics {
namespace {

constexpr const char* kAnalyticsPath = "/v1/logAnalytics";

// Removes a private folder when the scope ends, however it ends.
class FolderRemover {
 public:
  explicit FolderRemover(std::string folder) : folder_(std::move(folder)) {}
  // Best effort: a destructor has no one to tell.
  ~FolderRemover() { static_cast<void>(sys::DeleteFolderTree(folder_)); }
  FolderRemover(const FolderRemover&) = delete;
  FolderRemover& operator=(const FolderRemover&) = delete;

 private:
  const std::string folder_;
};

}  // namespace

Analytics::Analytics(const app::AppContext* context, logging::FileLogger* log, std::string host)
    : context(context), log(log), host_(std::move(host)) {}

bool Analytics::HasService() {
  if (!host_.empty()) return true;
  std::call_once(noServiceLogged_, [this] {
    if (log != nullptr) log->Debug("Analytics: no reporting host is set, reports are not sent");
  });
  return false;
}

bool Analytics::SendDocument(bool isStartReport) {
  if (!HasService()) return false;
  return SendReport(host_, BuildAnalyticsXml(*context, isStartReport), kAnalyticsPath, "POST", log);
}

bool Analytics::SendStartReport() { return SendDocument(true); }

bool Analytics::SendFinalReport() { return SendDocument(false); }

void Analytics::UploadErrorReport() {
  if (!HasService()) return;
  const sys::Result<std::string> made = sys::CreatePrivateFolder();
  if (!made.ok()) return;
  const std::string& folder = made.value();
  const FolderRemover remover(folder);
  // Appended without a separator, so this relies on the folder's path ending in a slash.
  const std::string archive = folder + "log.zip";
  bool added = false;
  // The call stands left of `||` so that it runs for every file; with `added` first, zipping would
  // stop after the first success.
  for (const std::string& path : LogFiles()) added = zip::AddFileToZip(path, archive) || added;
  if (added) UploadFile(host_, archive, context->requestToken, context->machineId, log);
}

void Analytics::AddLogFile(std::string path) {
  base::MutexLock guard(mutex_);
  logFiles.push_back(std::move(path));
}

std::vector<std::string> Analytics::LogFiles() const {
  base::MutexLock guard(mutex_);
  // Returns a copy made under the lock, so UploadErrorReport can zip without holding the mutex.
  return logFiles;
}

}  // namespace analytics
