// The installer object's default Download: a plain URL download of the
// package into `workFolder`, ten attempts that restart their count whenever
// an attempt saw data.
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "urlbind/bsc_holder.h"
#include "installer/download_bind_callback.h"
#include "installer/html_external.h"
#include "urlbind/package_file_name.h"
#include "urlbind/transfer_download_error.h"
#include "urlbind/url_pull_stream.h"
#include "com/win32_error.h"
#include "com/apartment.h"
#include "sys/unique_fd.h"

namespace downloadmanagercore {

using namespace com;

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

}  // namespace

std::int32_t HtmlExternal::Download(const std::string& url) {
  // Without a work folder or a file name the path would name a file outside
  // the work folder (or the folder itself): no attempt can create it.
  const std::string name = PackageFileName(url);
  const std::string path = workFolder + name;
  {
    base::MutexLock guard(lock);
    packagePath = path;
  }
  const bool usable = !workFolder.empty() && !name.empty();
  std::int32_t attempts = kAttempts;
  for (;;) {
    DownloadCallback callback(this);
    HRESULT hr = HRESULT_FROM_WIN32(workFolder.empty() ? ERROR_PATH_NOT_FOUND : kErrorInvalidName);
    sys::UniqueFd file;
    if (usable) file = CreateAlways(path, &hr);
    if (file) {
      auto* holder = new BSCHolder(file.Get(), &callback);
      hr = URLOpenPullStreamW(nullptr, url, 0, holder, [this] { return workers_.StopRequested(); });
      if (SUCCEEDED(hr)) hr = com::PumpWhilePending(holder->Status());
      holder->Release();
      file.Reset();
    }
    const std::int32_t code = TransferDownloadError(hr, workFolder, log);
    if (code != 4) return code;
    attempts = callback.GotData() ? kAttempts : attempts - 1;
    // Tear-down cuts the pause short and ends the attempts with this code.
    if (!workers_.SleepUnlessStopped(kPauseBetweenAttempts)) return code;
    if (attempts <= 0) return 4;
  }
}

}  // namespace downloadmanagercore
