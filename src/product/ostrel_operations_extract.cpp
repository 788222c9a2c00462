// The product's extract step, on the script object's extract worker: the
// package unpacked into the unzip folder and the setup program looked for
// there, while "extractProgress" tells the page how far it got.
#include <fcntl.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

#include "app/app_context.h"
#include "com/win32_error.h"
#include "installer/html_external.h"
#include "log/file_logger.h"
#include "pagecodes/extract_result.h"
#include "product/ostrel_operations.h"
#include "product/setup_runner.h"
#include "sys/unique_fd.h"
#include "zip/find_file_in_tree.h"
#include "zip/unzip_to_folder.h"

namespace product {

using namespace com;
using pagecodes::ExtractResult;

namespace {

// number × numerator / denominator rounded to the nearest integer, half
// away from zero, as MulDiv rounds; -1 for a zero denominator.
std::int32_t MulDiv(std::int32_t number, std::int32_t numerator, std::int32_t denominator) {
  if (denominator == 0) return -1;
  const std::int64_t product = static_cast<std::int64_t>(number) * numerator;
  const std::int64_t magnitude = (std::llabs(product) + std::llabs(denominator) / 2) / std::llabs(denominator);
  return static_cast<std::int32_t>((product < 0) != (denominator < 0) ? -magnitude : magnitude);
}

}  // namespace

ExtractResult OstrelOperations::Extract(const std::string& packagePath) {
  installer::HtmlExternal& owner = object();
  const std::string& workFolder = owner.WorkFolder();
  bool unpacked = false;
  // Without an unzip folder the entries would land in the current folder.
  if (!workFolder.empty()) {
    const sys::UniqueFd package(::open(packagePath.c_str(), O_RDONLY | O_CLOEXEC));
    if (package) unpacked = zip::UnzipToFolder(package.Get(), workFolder, this);
  }
  if (unpacked) {
    // The folder found is not kept: the setup run looks for it again.
    std::string found;
    if (zip::FindFileInTree(workFolder, kSetupFileName, found)) return ExtractResult::kUnpackedWithSetup;
    owner.SetErrorPair(5, 0);
    owner.Log()->Debug("Can not find setup.exe, unzip path : %s", workFolder.c_str());
    return ExtractResult::kNoSetupProgram;
  }
  if (StopRequested()) {
    // Not a failure of the package: the run is ending, and the next one
    // unpacks it again. The step is still told as the one that did not end.
    owner.Log()->Debug("Unzip stopped: the run is ending, unzip to: %s", workFolder.c_str());
  }
  unsigned zipError;
  {
    base::MutexLock guard(lock);
    zipError = lastZipError;
  }
  owner.SetErrorPair(4, static_cast<std::int32_t>(zipError));
  owner.Log()->Debug("Unzip failed, package_path: %s, unzip to: %s\n", packagePath.c_str(), workFolder.c_str());
  return zipError == ERROR_DISK_FULL ? ExtractResult::kDiskFull : ExtractResult::kNotUnpacked;
}

void OstrelOperations::ReportProgress(unsigned current, unsigned total) {
  const std::int32_t value =
      total != 0 ? MulDiv(static_cast<std::int32_t>(current), 100, static_cast<std::int32_t>(total)) : 0;
  object().SetProperty("extractProgress", std::to_string(value));
}

bool OstrelOperations::StopRequested() { return downloadStop_.Requested(); }

void OstrelOperations::ReportError(unsigned win32Error) {
  base::MutexLock guard(lock);
  lastZipError = win32Error;
}

}  // namespace product
