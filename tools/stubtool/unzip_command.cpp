// stubtool unzip [--threads N] FILE FOLDER: unpacks the archive in FILE into
// FOLDER with UnzipToFolder on N threads (by default one per CPU it may run
// on, as the installer does), showing progress on one line and then the
// thread count on another. Exits 0 only when every entry was written; otherwise prints
// the last Win32 error code it was told (0 when none: a damaged archive or an
// entry that could not be created).
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "stubtool/commands.h"
#include "sys/unique_fd.h"
#include "zip/unzip_to_folder.h"
#include "zip/zip_reporter.h"

namespace stubtool {
namespace {

class ProgressLine : public zip::ZipReporter {
 public:
  // On a terminal the line counts up; elsewhere only its final state shows.
  ProgressLine(bool terminal, unsigned threads) : terminal_(terminal), threads_(threads) {}
  void ReportProgress(unsigned current, unsigned total) override {
    if (terminal_ || current == total) std::fprintf(stderr, "\rentry %u of %u", current, total);
    if (current == total) std::fprintf(stderr, "\nthreads: %u\n", threads_);
  }
  void ReportError(unsigned win32Error) override { lastError = win32Error; }
  unsigned lastError = 0;

 private:
  const bool terminal_;
  const unsigned threads_;
};

}  // namespace

int RunUnzip(Arguments arguments) {
  unsigned threads = zip::UnzipThreadsForThisMachine();
  if (arguments.size() == 4 && arguments[0] == "--threads") {
    const std::string count(arguments[1]);
    char* end = nullptr;
    const unsigned long parsed = std::strtoul(count.c_str(), &end, 10);
    if (count.empty() || *end != '\0' || parsed == 0 || parsed > 256) {
      std::fprintf(stderr, "stubtool unzip: --threads wants a count from 1 to 256\n");
      return 2;
    }
    threads = static_cast<unsigned>(parsed);
    arguments = arguments.subspan(2);
  }
  if (arguments.size() != 2) {
    std::fprintf(stderr, "usage: stubtool unzip [--threads N] FILE FOLDER\n");
    return 2;
  }
  const std::string path(arguments[0]);
  const sys::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    std::fprintf(stderr, "stubtool unzip: %s: %s\n", path.c_str(), std::strerror(errno));
    return 1;
  }
  ProgressLine progress(isatty(STDERR_FILENO) == 1, threads);
  if (zip::UnzipToFolder(fd.Get(), std::string(arguments[1]), &progress, threads)) return 0;
  std::fprintf(stderr, "stubtool unzip: %s: extraction failed, last error %u\n", path.c_str(), progress.lastError);
  return 1;
}

}  // namespace stubtool
