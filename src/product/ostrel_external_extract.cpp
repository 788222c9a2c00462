// The product's extract step: the script's extract call hands the package
// to a worker of the object's set, which unpacks it into the unzip folder,
// looks for the setup program there and calls the page's function back with
// the result, while "extractProgress" tells the page how far it got.
#include <fcntl.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

#include "app/app_context.h"
#include "com/win32_error.h"
#include "log/file_logger.h"
#include "pagecodes/extract_result.h"
#include "product/ostrel_external.h"
#include "product/setup_runner.h"
#include "scriptable/handler_contract.h"
#include "sys/unique_fd.h"
#include "zip/find_file_in_tree.h"
#include "zip/unzip_to_folder.h"

namespace ostrel {

using namespace com;
using htmlui::CheckHandlerCall;
using htmlui::ScriptArgument;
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

HRESULT OstrelExternal::HandleExtract(WORD flags, DISPPARAMS* params, VARIANT*) {
  if (HRESULT hr = CheckHandlerCall(flags, params, DISPATCH_METHOD, {VT_DISPATCH}); FAILED(hr)) return hr;
  log->Debug("QKExtractPackage");
  return StartScriptOperation(extract_, ScriptArgument(params, 0).pdispVal, [this] { return RunExtract(); });
}

std::int32_t OstrelExternal::RunExtract() {
  std::string package;
  {
    base::MutexLock guard(lock);
    package = packagePath;
  }
  const std::int32_t result = ExtractPackage(package);
  log->Debug("Extract result %d.", result);
  return result;
}

std::int32_t OstrelExternal::ExtractPackage(const std::string& packagePath) {
  bool unpacked = false;
  // Without an unzip folder the entries would land in the current folder.
  if (!workFolder.empty()) {
    const sys::UniqueFd package(::open(packagePath.c_str(), O_RDONLY | O_CLOEXEC));
    if (package) unpacked = zip::UnzipToFolder(package.Get(), workFolder, this);
  }
  if (unpacked) {
    // The folder found is not kept: the setup run looks for it again.
    std::string found;
    if (zip::FindFileInTree(workFolder, kSetupFileName, found)) return PageCode(ExtractResult::kUnpackedWithSetup);
    {
      base::MutexLock guard(lock);
      context->wrapperError = 5;
      context->msiError = 0;
    }
    log->Debug("Can not find setup.exe, unzip path : %s", workFolder.c_str());
    return PageCode(ExtractResult::kNoSetupProgram);
  }
  unsigned zipError;
  {
    base::MutexLock guard(lock);
    zipError = lastZipError;
    context->wrapperError = 4;
    context->msiError = static_cast<std::int32_t>(zipError);
  }
  log->Debug("Unzip failed, package_path: %s, unzip to: %s\n", packagePath.c_str(), workFolder.c_str());
  return PageCode(zipError == ERROR_DISK_FULL ? ExtractResult::kDiskFull : ExtractResult::kNotUnpacked);
}

void OstrelExternal::ReportProgress(unsigned current, unsigned total) {
  const std::int32_t value =
      total != 0 ? MulDiv(static_cast<std::int32_t>(current), 100, static_cast<std::int32_t>(total)) : 0;
  base::MutexLock guard(lock);
  context->SetProperty("extractProgress", std::to_string(value));
}

void OstrelExternal::ReportError(unsigned win32Error) {
  base::MutexLock guard(lock);
  lastZipError = win32Error;
}

}  // namespace ostrel
