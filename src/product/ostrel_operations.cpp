#include "product/ostrel_operations.h"

#include <fcntl.h>
#include <glib.h>
#include <gtk/gtk.h>

#include <chrono>
#include <string>
#include <utility>

#include "analytics/analytics.h"
#include "app/app_context.h"
#include "app/command_line.h"
#include "downloader/package_statement.h"
#include "downloader/run_simple_download.h"
#include "env/environment_facts.h"
#include "htmlui/host_window_color_key.h"
#include "installer/html_external.h"
#include "log/file_logger.h"
#include "pagecodes/download_result.h"
#include "pagecodes/final_status.h"
#include "pagecodes/install_result.h"
#include "product/edition_folder.h"
#include "product/failure_reason.h"
#include "product/installed_version.h"
#include "product/map_download_result.h"
#include "product/registered_apps.h"
#include "product/run_guid.h"
#include "product/setup_runner.h"
#include "rootside/sha256_digest.h"
#include "sys/temp_folders.h"
#include "sys/unique_fd.h"
#include "urlbind/package_file_name.h"

namespace product {

using namespace com;
using pagecodes::DownloadResult;
using pagecodes::FinalStatus;
using pagecodes::InstallResult;

namespace {

constexpr int kDownloadAttempts = 10;
constexpr std::chrono::milliseconds kPauseBetweenAttempts{1000};

}  // namespace

void OstrelOperations::Attach(installer::HtmlExternal& object) {
  ProductOperations::Attach(object);
  uiContext_ = g_main_context_ref_thread_default();
  object.SetProperty("osVersion", env::GetOsVersionString());
  object.SetProperty("arch", env::GetArchitecture());
  ReportProgress(0, 1);
  runGuid = MakeRunGuid();
  isProEdition = object.Context()->productId == kProProductId;
  productFolderName = isProEdition ? kProFolderName : kFolderName;
  setupLogFolderName = isProEdition ? kProLogFolderName : kLogFolderName;
  productTempFolder = CreateTempSubfolder(productFolderName);
  // What the page may offer before it downloads anything: the product is
  // there already.
  object.SetProperty(kInstalledVersionProperty, QueryInstalledVersion(EditionProductCode(isProEdition)));
  object.SetProperty(kFailureReasonProperty, "");
}

OstrelOperations::~OstrelOperations() {
  // The script object destroys its operations only after its last worker.
  *alive_ = false;
  if (uiContext_ == nullptr) return;
  if (object().Context()->status == FinalStatus::kCompleted && !productTempFolder.empty())
    static_cast<void>(sys::DeleteFolderTree(productTempFolder));
  g_main_context_unref(uiContext_);
}

UINT OstrelOperations::GetMethodTable(const scriptable::ScriptableObject::MethodEntry** table) {
  using Entry = scriptable::ScriptableObject::MethodEntry;
  using Object = installer::HtmlExternal;
  static const Entry kProductTable[] = {
      {u"setWindowSize", Object::AsHandler(&Object::HandleSetWindowSize)},
      {u"closeWindow", Object::AsHandler(&Object::HandleCloseWindow)},
      {u"download", Object::AsHandler(&Object::HandleDownload)},
      {u"extract", Object::AsHandler(&Object::HandleExtract)},
      {u"install", Object::AsHandler(&Object::HandleInstall)},
      {u"getProperty", Object::AsHandler(&Object::HandleGetProperty)},
      {u"setChannel", Object::AsHandler(&Object::HandleSetChannel)},
      {u"setInstallStatus", Object::AsHandler(&Object::HandleSetInstallStatus)},
      {u"startInstallProgram", Object::AsHandler(&Object::HandleStartInstallProgram)},
      {u"hideWindow", Object::AsHandler(&Object::HandleHideWindow)},
      {u"dragWindow", Object::AsHandler(&Object::HandleDragWindow)},
      {u"messageBox", Object::AsHandler(&Object::HandleMessageBox)},
      {u"disableCloseWindow", Object::AsHandler(&Object::HandleDisableCloseWindow)},
      {u"openPage", Object::AsHandler(&Object::HandleOpenPage)},
      {u"manageShortcut", Object::AsHandler(&Object::HandleManageShortcut)},
      {u"setWindowTransparent", Object::AsHandler(&Object::HandleSetWindowTransparent)},
      {u"startRegApps", Object::AsHandler(&Object::HandleStartRegApps)},
      // This build's own, after the contract's: their DISPIDs come after.
      {u"askQuestion", Object::AsHandler(&Object::HandleAskQuestion)},
      {u"openInstalledProduct", Object::AsHandler(&Object::HandleOpenInstalledProduct)},
  };
  *table = kProductTable;
  return static_cast<UINT>(std::size(kProductTable));
}

logging::FileLogger* OstrelOperations::GetLogger() { return object().Log(); }
void OstrelOperations::SetDownloadTotal(std::int32_t value) { object().SetDownloadTotal(value); }
void OstrelOperations::SetDownloadCurrent(std::int32_t value) {
  if (value != 0) packageArrived_.store(true, std::memory_order_relaxed);
  object().SetDownloadCurrent(value);
}

void OstrelOperations::SetFailureReason(FailureReason reason) {
  object().SetProperty(kFailureReasonProperty, std::string(FailureReasonName(reason)));
}

DownloadResult OstrelOperations::Download(const std::string& url) {
  // The file name is the default download's (the URL's last path segment,
  // refused when it could name anything but a file in the folder), so that
  // no URL can make the package path leave the edition folder.
  const std::string name = urlbind::PackageFileName(url);
  const std::string path = productTempFolder.empty() || name.empty() ? std::string() : productTempFolder + name;
  installer::HtmlExternal& owner = object();
  owner.SetPackagePath(path);
  {
    base::MutexLock guard(lock);
    packageSha256.reset();
  }
  logging::FileLogger* log = owner.Log();
  SetFailureReason(FailureReason::kNone);
  packageArrived_.store(false, std::memory_order_relaxed);
  if (productTempFolder.empty()) {
    // Writing beside the current folder instead would put the package where
    // the elevated setup run cannot trust it.
    log->Error("Download: there is no private folder %s in the user's cache folder; nothing is downloaded",
               productFolderName.c_str());
    return DownloadResult::kFailureWhileOnline;
  }
  if (name.empty()) {
    log->Error("Download: the URL names no package file: %s", url.c_str());
    return DownloadResult::kFailureWhileOnline;
  }
  // What the publisher's statement must name, with a publisher key: this
  // edition, this file, and no version older than the one installed.
  const std::string& productCode = EditionProductCode(isProEdition);
  const downloader::ExpectedPackage expected{productCode, name, QueryInstalledVersion(productCode)};
  DownloadResult result = DownloadResult::kFailureWhileOnline;
  HRESULT hr = S_OK;
  downloader::VerifiedPackage verified;
  for (int attempt = 0; attempt < kDownloadAttempts; ++attempt) {
    hr = downloader::RunSimpleDownload(url, path, this, expected, &downloadStop_, &verified);
    // The contract's line, named after the default download's mapping.
    log->Debug("TransferDownloadError HRESULT: %x", static_cast<unsigned>(hr));
    result = MapDownloadResult(hr, url, productTempFolder);
    if (!IsRetriedDownloadResult(result)) break;
    // The publisher's refusal is final: no later attempt brings another
    // answer, and a person would wait ten seconds for the same one.
    if (downloader::IsStatementRefusalResult(hr)) {
      log->Error("Download: the publisher's statement refuses the package; it is not tried again");
      break;
    }
    // The pause follows the tenth failure too. Tear-down cuts it short and
    // ends the attempts with this result.
    if (!owner.SleepUnlessStopped(kPauseBetweenAttempts)) break;
  }
  if (result == DownloadResult::kSuccess)
    return RecordPackageDigest(path, verified, expected) ? result : DownloadResult::kFailureWhileOnline;
  SetFailureReason(DownloadFailureReason(result, hr, packageArrived_.load(std::memory_order_relaxed)));
  return result;
}

bool OstrelOperations::RecordPackageDigest(const std::string& path, const downloader::VerifiedPackage& verified,
                                           const downloader::ExpectedPackage& expected) {
  // One pass that checks every block against the meta file again while it
  // takes the digest: the root side installs only a package with this
  // digest, and a file changed after the engine's check does not get one.
  const std::string& statement = verified.statement;
  const sys::UniqueFd package(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  std::optional<rootside::Sha256> digest =
      package ? rootside::DigestOfVerifiedFile(package.Get(), verified.meta) : std::nullopt;
  if (!digest) {
    object().Log()->Error("Download: the package %s is not the verified one any more; it is refused", path.c_str());
    base::MutexLock guard(lock);
    packageSha256.reset();
    return false;
  }
  // Under a publisher's statement the package must be the one it names: a
  // file changed between the engine's check and this digest is not.
  bool named = true;
  if (!statement.empty()) {
    const auto parsed = downloader::ParsePackageStatement(statement);
    named = parsed && parsed->fields.packageSha256 == *digest;
    if (!named) {
      object().Log()->Error("Download: the package %s is not the one the publisher's statement names; it is refused",
                            path.c_str());
      digest.reset();
      // The publisher's refusal as much as a statement refused outright.
      SetFailureReason(FailureReason::kRefused);
    }
  }
  base::MutexLock guard(lock);
  packageSha256 = digest;
  packageStatement.assign(statement.begin(), statement.end());
  statementProductCode = expected.productCode;
  statementInstalledVersion = expected.installedVersion;
  return named;
}

void OstrelOperations::OnStopRequested() { downloadStop_.Request(); }

InstallResult OstrelOperations::Install(const std::string&, const std::string& commandLine) {
  installer::HtmlExternal& owner = object();
  logging::FileLogger* log = owner.Log();
  SetupRequest request;
  request.packagePath = owner.PackagePath();
  {
    base::MutexLock guard(lock);
    request.packageSha256 = packageSha256;
    request.publisherStatement = packageStatement;
    request.statementProductCode = statementProductCode;
    request.statementInstalledVersion = statementInstalledVersion;
    request.rootSideProgram = rootSideProgram;
  }
  request.commandLine = commandLine;
  request.setupLogFolder = CreateTempSubfolder(setupLogFolderName);
  request.runGuid = runGuid;
  app::GetShortcutArgument(request.stubPath);
  request.log = log;
  request.hideWindow = [this] { HideWindowFromWorker(); };
  request.addLogFile = [this](const std::string& path) { AddLogFile(path); };
  SetFailureReason(FailureReason::kNone);
  const SetupOutcome outcome = RunSetup(request);
  SetFailureReason(outcome.failure);
  if (!outcome.launchOnExitKey.empty()) {
    base::MutexLock guard(lock);
    launchOnExitKey = outcome.launchOnExitKey;
  }
  if (outcome.result == InstallResult::kCompleted) {
    // Read by the final report only once every worker has ended.
    owner.Context()->productVersion = QueryInstalledVersion(EditionProductCode(isProEdition));
    owner.SetInstallProgress(100);
  }
  return outcome.result;
}

bool OstrelOperations::GetInstalledStartProgram(std::string&) { return true; }

bool OstrelOperations::OpenInstalledProduct() {
  return StartInstalledApps(EditionProductCode(isProEdition), object().Log());
}

void OstrelOperations::HideWindowFromWorker() {
  struct HideRequest {
    OstrelOperations* self;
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
        if (!*request->alive) return G_SOURCE_REMOVE;
        if (GtkWindow* window = request->self->object().HostWindow()) gtk_widget_hide(GTK_WIDGET(window));
        return G_SOURCE_REMOVE;
      },
      new HideRequest{this, alive_}, [](gpointer data) { delete static_cast<HideRequest*>(data); });
  g_source_attach(source, uiContext_);
  g_source_unref(source);
}

void OstrelOperations::AddLogFile(const std::string& path) {
  // The reporter guards its own list: the worker adds while the UI thread
  // may read it.
  if (analytics::Analytics* analytics = object().Reporter()) analytics->AddLogFile(path);
}

void OstrelOperations::StartRegisteredApps() {
  std::string key;
  {
    base::MutexLock guard(lock);
    key = launchOnExitKey;
  }
  product::StartRegisteredApps(key, runGuid, object().Log());
}

void OstrelOperations::OnWindowAttached(GtkWindow* window) {
  if (window) MakeWindowTransparent();
}

void OstrelOperations::SetWindowTransparent() { MakeWindowTransparent(); }

void OstrelOperations::MakeWindowTransparent() {
  // Failures are ignored, as the original ignores a window that cannot be
  // made layered.
  if (GtkWindow* window = object().HostWindow()) htmlui::SetHostWindowColorKey(window, kTransparentColorKey);
}

}  // namespace product
