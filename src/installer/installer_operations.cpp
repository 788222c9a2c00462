#include "installer/installer_operations.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "com/apartment.h"
#include "com/win32_error.h"
#include "installer/download_bind_callback.h"
#include "installer/html_external.h"
#include "log/file_logger.h"
#include "pagecodes/download_result.h"
#include "sys/unique_fd.h"
#include "urlbind/bsc_holder.h"
#include "urlbind/package_file_name.h"
#include "urlbind/download_result_of_transfer.h"
#include "urlbind/url_pull_stream.h"

namespace installer {

using namespace com;
using pagecodes::DownloadResult;

namespace {

constexpr std::int32_t kAttempts = 10;
constexpr DWORD kErrorInvalidName = 123;  // ERROR_INVALID_NAME
constexpr std::chrono::milliseconds kPauseBetweenAttempts{1000};

// CreateFileW(GENERIC_WRITE, no sharing, CREATE_ALWAYS): share mode 0 is an
// exclusive lock, and the old content goes only once the lock is ours.
sys::UniqueFd CreateAlways(const std::string& path, HRESULT* hr) {
  sys::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  if (!fd || ::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0 || ::ftruncate(fd.Get(), 0) != 0) {
    *hr = HRESULT_FROM_WIN32(LastWin32Error());
    return sys::UniqueFd();
  }
  return fd;
}

// The size the whole download's time bound is taken from: the one announced,
// else (no length, or one beyond 32 bits) the largest body it may bring.
std::int64_t BoundSize(const net::TransferSettings& settings, std::uint32_t announced) {
  if (announced == 0 || announced == UINT32_MAX) return settings.maxBodyBytes;
  return announced;
}

}  // namespace

UINT InstallerOperations::GetMethodTable(const scriptable::ScriptableObject::MethodEntry** table) {
  using Entry = scriptable::ScriptableObject::MethodEntry;
  using Object = HtmlExternal;
  static const Entry kInstallerTable[] = {
      {u"setWindowSize", Object::AsHandler(&Object::HandleSetWindowSize)},
      {u"closeWindow", Object::AsHandler(&Object::HandleCloseWindow)},
      {u"download", Object::AsHandler(&Object::HandleDownload)},
      {u"install", Object::AsHandler(&Object::HandleInstall)},
      {u"getProperty", Object::AsHandler(&Object::HandleGetProperty)},
      {u"setChannel", Object::AsHandler(&Object::HandleSetChannel)},
      {u"setInstallStatus", Object::AsHandler(&Object::HandleSetInstallStatus)},
      {u"startInstallProgram", Object::AsHandler(&Object::HandleStartInstallProgram)},
      {u"hideWindow", Object::AsHandler(&Object::HandleHideWindow)},
      {u"dragWindow", Object::AsHandler(&Object::HandleDragWindow)},
      {u"messageBox", Object::AsHandler(&Object::HandleMessageBox)},
      {u"disableCloseWindow", Object::AsHandler(&Object::HandleDisableCloseWindow)},
      {u"restoreWindow", Object::AsHandler(&Object::HandleRestoreWindow)},
      {u"openPage", Object::AsHandler(&Object::HandleOpenPage)},
      {u"retryMessageBox", Object::AsHandler(&Object::HandleRetryMessageBox)},
      {u"manageShortcut", Object::AsHandler(&Object::HandleManageShortcut)},
      {u"isInternetConnected", Object::AsHandler(&Object::HandleIsInternetConnected)},
  };
  *table = kInstallerTable;
  return static_cast<UINT>(std::size(kInstallerTable));
}

pagecodes::InstallResult InstallerOperations::Install(const std::string&, const std::string&) {
  return pagecodes::InstallResult::kCancelled;
}

bool InstallerOperations::GetInstalledStartProgram(std::string&) { return false; }

DownloadResult InstallerOperations::Download(const std::string& url) {
  HtmlExternal& owner = object();
  const std::string& workFolder = owner.WorkFolder();
  logging::FileLogger* log = owner.Log();
  // Without a work folder or a file name the path would name a file outside
  // the work folder (or the folder itself): no attempt can create it.
  const std::string name = urlbind::PackageFileName(url);
  const std::string path = workFolder + name;
  owner.SetPackagePath(path);
  const bool usable = !workFolder.empty() && !name.empty();
  std::int32_t attempts = kAttempts;
  const auto started = std::chrono::steady_clock::now();
  std::uint32_t announced = 0;  // the largest size an answer gave
  const auto deadline = [&] {
    return started + net::DownloadTimeBound(downloadSettings, BoundSize(downloadSettings, announced));
  };
  for (;;) {
    DownloadBindCallback callback(&owner);
    const auto attemptStarted = std::chrono::steady_clock::now();
    // An attempt has only what is left of the whole download's bound.
    net::TransferSettings settings = downloadSettings;
    settings.totalTimeout = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline() - attemptStarted),
                                     std::chrono::milliseconds(1));
    HRESULT hr = HRESULT_FROM_WIN32(workFolder.empty() ? ERROR_PATH_NOT_FOUND : kErrorInvalidName);
    sys::UniqueFd file;
    if (usable) file = CreateAlways(path, &hr);
    if (file) {
      auto* holder = new urlbind::BSCHolder(file.Get(), &callback);
      hr = urlbind::OpenUrlPullStream(
          nullptr, url, 0, holder, [&owner] { return owner.StopRequested(); }, settings);
      if (SUCCEEDED(hr)) hr = com::PumpWhilePending(holder->Status());
      holder->Release();
      file.Reset();
    }
    const DownloadResult result = urlbind::DownloadResultOfTransfer(hr, workFolder, log);
    if (result != DownloadResult::kDownloadFailureOrTimeout) return result;
    // A trickle that ends early counts as an attempt that brought nothing.
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - attemptStarted);
    attempts = net::AttemptMadeProgress(downloadSettings, callback.BytesRead(), elapsed) ? kAttempts : attempts - 1;
    announced = std::max(announced, callback.Announced());
    // Tear-down cuts the pause short and ends the attempts with this code.
    if (!owner.SleepUnlessStopped(kPauseBetweenAttempts)) return result;
    if (attempts <= 0) return DownloadResult::kDownloadFailureOrTimeout;
    if (std::chrono::steady_clock::now() >= deadline()) {
      log->Debug("Download: no time left for another attempt");
      return DownloadResult::kDownloadFailureOrTimeout;
    }
  }
}

}  // namespace installer
