#include "product/ostrel_external.h"

#include <fcntl.h>
#include <glib.h>
#include <gtk/gtk.h>

#include <chrono>
#include <string>
#include <utility>

#include "analytics/analytics.h"
#include "app/app_context.h"
#include "app/command_line.h"
#include "downloader/run_simple_download.h"
#include "env/environment_facts.h"
#include "htmlui/host_window_color_key.h"
#include "log/file_logger.h"
#include "product/edition_folder.h"
#include "product/installed_version.h"
#include "product/map_download_result.h"
#include "product/registered_apps.h"
#include "product/run_guid.h"
#include "product/setup_runner.h"
#include "rootside/sha256_digest.h"
#include "scriptable/handler_contract.h"
#include "sys/temp_folders.h"
#include "sys/unique_fd.h"
#include "urlbind/package_file_name.h"

namespace ostrel {

using namespace com;
using htmlui::CheckHandlerCall;

namespace {

constexpr int kDownloadAttempts = 10;
constexpr std::chrono::milliseconds kPauseBetweenAttempts{1000};

}  // namespace

OstrelExternal::OstrelExternal(app::AppContext* context, downloadmanagercore::Analytics* analytics,
                               logging::FileLogger* log)
    : HtmlExternal(context, analytics, log), uiContext_(g_main_context_ref_thread_default()) {
  {
    base::MutexLock guard(lock);
    context->SetProperty("osVersion", env::GetOsVersionString());
  }
  {
    base::MutexLock guard(lock);
    context->SetProperty("arch", env::GetArchitecture());
  }
  ReportProgress(0, 1);
  runGuid = MakeRunGuid();
  isProEdition = context->productId == kProProductId;
  productFolderName = isProEdition ? kProFolderName : kFolderName;
  productTempFolder = CreateTempSubfolder(productFolderName);
}

OstrelExternal::~OstrelExternal() {
  // The workers use this object's own members, which go before the
  // installer object's destructor would wait for them.
  WaitForWorkers();
  *alive_ = false;
  if (context->status == 1 && !productTempFolder.empty()) sys::DeleteFolderTree(productTempFolder);
  g_main_context_unref(uiContext_);
}

UINT OstrelExternal::GetMethodTable(const MethodEntry** table) {
  static const MethodEntry kProductTable[] = {
      {u"setWindowSize", AsHandler(&OstrelExternal::HandleSetWindowSize)},
      {u"closeWindow", AsHandler(&OstrelExternal::HandleCloseWindow)},
      {u"download", AsHandler(&OstrelExternal::HandleDownload)},
      {u"extract", AsHandler(&OstrelExternal::HandleExtract)},
      {u"install", AsHandler(&OstrelExternal::HandleInstall)},
      {u"getProperty", AsHandler(&OstrelExternal::HandleGetProperty)},
      {u"setChannel", AsHandler(&OstrelExternal::HandleSetChannel)},
      {u"setInstallStatus", AsHandler(&OstrelExternal::HandleSetInstallStatus)},
      {u"startInstallProgram", AsHandler(&OstrelExternal::HandleStartInstallProgram)},
      {u"hideWindow", AsHandler(&OstrelExternal::HandleHideWindow)},
      {u"dragWindow", AsHandler(&OstrelExternal::HandleDragWindow)},
      {u"messageBox", AsHandler(&OstrelExternal::HandleMessageBox)},
      {u"disableCloseWindow", AsHandler(&OstrelExternal::HandleDisableCloseWindow)},
      {u"openPage", AsHandler(&OstrelExternal::HandleOpenPage)},
      {u"manageShortcut", AsHandler(&OstrelExternal::HandleManageShortcut)},
      {u"setWindowTransparent", AsHandler(&OstrelExternal::HandleSetWindowTransparent)},
      {u"startRegApps", AsHandler(&OstrelExternal::HandleStartRegApps)},
  };
  *table = kProductTable;
  return static_cast<UINT>(std::size(kProductTable));
}

std::int32_t OstrelExternal::Download(const std::string& url) {
  // The file name is the default download's (the URL's last path segment,
  // refused when it could name anything but a file in the folder), so that
  // no URL can make the package path leave the edition folder.
  const std::string name = downloadmanagercore::PackageFileName(url);
  const std::string path = productTempFolder.empty() || name.empty() ? std::string() : productTempFolder + name;
  {
    base::MutexLock guard(lock);
    packagePath = path;
    packageSha256.reset();
  }
  if (productTempFolder.empty()) {
    // Writing beside the current folder instead would put the package where
    // the elevated setup run cannot trust it.
    log->Error("Download: there is no private folder %s in the user's cache folder; nothing is downloaded",
               productFolderName.c_str());
    return 1;
  }
  if (name.empty()) {
    log->Error("Download: the URL names no package file: %s", url.c_str());
    return 1;
  }
  std::int32_t result = 1;
  for (int attempt = 0; attempt < kDownloadAttempts; ++attempt) {
    const HRESULT hr = downloader::RunSimpleDownload(url, path, this, &downloadStop_);
    log->Debug("TransferDownloadError HRESULT: %x", static_cast<unsigned>(hr));
    result = MapDownloadResult(hr, url, productTempFolder);
    if (!IsRetriedDownloadResult(result)) break;
    // The pause follows the tenth failure too. Tear-down cuts it short and
    // ends the attempts with this result.
    if (!SleepUnlessStopped(kPauseBetweenAttempts)) break;
  }
  if (result == 0) RecordPackageDigest(path);
  return result;
}

void OstrelExternal::RecordPackageDigest(const std::string& path) {
  // At once after the engine's verification: the root side installs only a
  // package with this digest, so a file changed after this point is refused.
  const sys::UniqueFd package(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  const auto digest = package ? rootside::DigestOfFile(package.Get()) : std::nullopt;
  if (!digest) log->Error("Download: the verified package %s could not be read for its SHA-256", path.c_str());
  base::MutexLock guard(lock);
  packageSha256 = digest;
}

void OstrelExternal::OnStopRequested() { downloadStop_.Request(); }

std::int32_t OstrelExternal::Install(const std::string&, const std::string& commandLine) {
  SetupRequest request;
  {
    base::MutexLock guard(lock);
    request.packagePath = packagePath;
    request.packageSha256 = packageSha256;
    request.rootSideProgram = rootSideProgram;
  }
  request.commandLine = commandLine;
  request.setupLogFolder = CreateTempSubfolder(productFolderName + kSetupLogFolderSuffix);
  request.runGuid = runGuid;
  app::GetShortcutArgument(request.stubPath);
  request.log = log;
  request.hideWindow = [this] { HideWindowFromWorker(); };
  request.addLogFile = [this](const std::string& path) { AddLogFile(path); };
  const SetupOutcome outcome = RunSetup(request);
  if (!outcome.launchOnExitKey.empty()) {
    base::MutexLock guard(lock);
    launchOnExitKey = outcome.launchOnExitKey;
  }
  if (outcome.result == 0) {
    // Read by the final report only once every worker has ended.
    context->productVersion = QueryInstalledVersion(EditionProductCode(isProEdition));
    SetInstallProgress(100);
  }
  return outcome.result;
}

bool OstrelExternal::GetInstalledStartProgram(std::string&) { return true; }

void OstrelExternal::HideWindowFromWorker() {
  struct HideRequest {
    OstrelExternal* self;
    std::shared_ptr<bool> alive;
  };
  // A source of the UI thread's context, not g_main_context_invoke: that
  // runs the function on the calling thread whenever no thread holds the
  // context at that moment, as between two iterations of the UI thread's
  // loop.
  GSource* source = g_idle_source_new();
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        auto* request = static_cast<HideRequest*>(data);
        if (*request->alive && request->self->hostWindow) gtk_widget_hide(GTK_WIDGET(request->self->hostWindow));
        return G_SOURCE_REMOVE;
      },
      new HideRequest{this, alive_}, [](gpointer data) { delete static_cast<HideRequest*>(data); });
  g_source_attach(source, uiContext_);
  g_source_unref(source);
}

void OstrelExternal::AddLogFile(const std::string& path) {
  // The reporter guards its own list: the worker adds while the UI thread
  // may read it.
  if (analytics) analytics->AddLogFile(path);
}

HRESULT OstrelExternal::HandleStartRegApps(WORD flags, DISPPARAMS* params, VARIANT*) {
  if (HRESULT hr = CheckHandlerCall(flags, params, DISPATCH_METHOD, {}); FAILED(hr)) return hr;
  std::string key;
  {
    base::MutexLock guard(lock);
    key = launchOnExitKey;
  }
  StartRegisteredApps(key, runGuid, log);
  return S_OK;
}

void OstrelExternal::AttachWindow(GtkWindow* window) {
  HtmlExternal::AttachWindow(window);
  if (window) MakeWindowTransparent();
}

HRESULT OstrelExternal::HandleSetWindowTransparent(WORD flags, DISPPARAMS* params, VARIANT*) {
  if (HRESULT hr = CheckHandlerCall(flags, params, DISPATCH_METHOD, {}); FAILED(hr)) return hr;
  log->Debug("QKSetWindowTransparent");
  MakeWindowTransparent();
  return S_OK;
}

void OstrelExternal::MakeWindowTransparent() {
  // Failures are ignored, as the original ignores a window that cannot be
  // made layered.
  if (hostWindow) htmlui::SetHostWindowColorKey(hostWindow, kTransparentColorKey);
}

}  // namespace ostrel
