// stubtool fetch URL PATH: brings PATH into agreement with the package at URL
// (meta file at URL.meta) with the download engine. The engine's log goes to
// standard error, a progress line to standard output, then the HRESULT as
// 0xXXXXXXXX; the exit status is 0 only for S_OK. With this build's
// publisher key the statement at URL.meta.sig must name this build's
// product code and URL's file name, as for the installer; fetch installs
// nothing, so no installed version is compared.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>

#include "downloader/download_api.h"
#include "downloader/run_simple_download.h"
#include "log/file_logger.h"
#include "stubtool/commands.h"
#include "urlbind/package_file_name.h"

#ifndef STUB_PRO_PRODUCT_CODE
#error "STUB_PRO_PRODUCT_CODE is a build-time setting (CMakeLists.txt)"
#endif

namespace stubtool {
namespace {

// The engine's lines in the log's own line format, on standard error.
class StderrLogger : public downloader::ILogger {
 public:
  void Log(const char* function, const char* format, ...) override {
    va_list args;
    va_start(args, format);
    char message[1024];
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const std::string stamp =
        logging::MakeLineTimestamp(now.tv_sec, static_cast<int>(now.tv_nsec / 1000000));
    std::fprintf(stderr, "[%s TRACE] %s> %s\n", stamp.c_str(), function, message);
  }

 protected:
  ~StderrLogger() = default;
};

// Shows the two properties the page would poll, as one line rewritten in
// place at most a few times a second.
class ProgressLine : public downloader::DownloadApi {
 public:
  logging::FileLogger* GetLogger() override { return nullptr; }
  void SetDownloadTotal(std::int32_t value) override { total_.store(static_cast<std::uint32_t>(value)); }
  void SetDownloadCurrent(std::int32_t value) override {
    last_.store(static_cast<std::uint32_t>(value));
    const auto now = std::chrono::steady_clock::now();
    if (now - shown_ < std::chrono::milliseconds(250)) return;
    shown_ = now;
    Show(static_cast<std::uint32_t>(value));
  }
  void Show(std::uint32_t current) {
    const std::uint32_t total = total_.load();
    const double percent = total == 0 ? 100.0 : 100.0 * current / total;
    std::printf("\r%u/%u bytes (%.1f%%)", current, total, percent);
    std::fflush(stdout);
  }
  // After the download: the final figures.
  void ShowLast() { Show(last_.load()); }

 private:
  std::atomic<std::uint32_t> total_{0};
  std::atomic<std::uint32_t> last_{0};
  // Set from the engine's threads, one at a time.
  std::chrono::steady_clock::time_point shown_{};
};

}  // namespace

int RunFetch(Arguments arguments) {
  if (arguments.size() != 2) {
    std::fprintf(stderr, "usage: stubtool fetch URL PATH\n");
    return 2;
  }
  auto* logger = downloader::details::Object<StderrLogger>::Create();
  if (logger == nullptr) return 1;
  ProgressLine progress;
  const std::string url(arguments[0]);
  const downloader::ExpectedPackage expected{STUB_PRO_PRODUCT_CODE, urlbind::PackageFileName(url), ""};
  const downloader::HRESULT hr = downloader::RunSimpleDownload(url, std::string(arguments[1]), &progress, logger,
                                                               downloader::BuildPackageTrust(expected));
  logger->Release();
  progress.ShowLast();
  std::printf("\n");
  std::printf("0x%08X\n", static_cast<unsigned>(hr));
  return hr == 0 ? 0 : 1;
}

}  // namespace stubtool
