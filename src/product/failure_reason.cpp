#include "product/failure_reason.h"

#include <sys/wait.h>

#include "downloader/statement_verification.h"
#include "downloader/task_model.h"

namespace product {

using pagecodes::DownloadResult;

namespace {

// pkexec's own exit statuses for a refusal.
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecNotAuthorized = 127;

// pkexec's words when it finds no agent registered for the session and
// cannot make a textual one (no terminal), and polkit's own when asked
// without one.
constexpr std::string_view kNoAgentWords[] = {"Error creating textual authentication agent",
                                              "No authentication agent found"};

}  // namespace

std::string_view FailureReasonName(FailureReason reason) {
  switch (reason) {
    case FailureReason::kNone: return "";
    case FailureReason::kNotFound: return "notFound";
    case FailureReason::kRefused: return "refused";
    case FailureReason::kDiskFull: return "diskFull";
    case FailureReason::kNoNetwork: return "noNetwork";
    case FailureReason::kServerLost: return "serverLost";
    case FailureReason::kSetupFailed: return "setupFailed";
    case FailureReason::kAuthRefused: return "authRefused";
    case FailureReason::kNoAuthAgent: return "noAuthAgent";
  }
  return "";
}

FailureReason DownloadFailureReason(DownloadResult result, com::HRESULT hr, bool gotPartOfPackage) {
  switch (result) {
    case DownloadResult::kSuccess:
    case DownloadResult::kAborted: return FailureReason::kNone;
    case DownloadResult::kDiskFull: return FailureReason::kDiskFull;
    case DownloadResult::kNotFound: return FailureReason::kNotFound;
    default: break;
  }
  if (downloader::IsStatementRefusalResult(hr)) return FailureReason::kRefused;
  if (hr == downloader::kHttpNotFound || hr == downloader::kHttpGone) return FailureReason::kNotFound;
  // Unreachable now, though part of the package came: the server went away
  // on the way, and the next run goes on from the verified blocks.
  if (result == DownloadResult::kNoInternet)
    return gotPartOfPackage ? FailureReason::kServerLost : FailureReason::kNoNetwork;
  if (gotPartOfPackage && hr != com::S_OK && result == DownloadResult::kDownloadFailureOrTimeout)
    return FailureReason::kServerLost;
  return FailureReason::kNone;
}

FailureReason ElevationFailureReason(int waitStatus, std::string_view pkexecErrors) {
  if (!WIFEXITED(waitStatus)) return FailureReason::kNone;
  switch (WEXITSTATUS(waitStatus)) {
    case kPkexecDismissed: return FailureReason::kAuthRefused;
    case kPkexecNotAuthorized:
      for (const std::string_view words : kNoAgentWords)
        if (pkexecErrors.find(words) != std::string_view::npos) return FailureReason::kNoAuthAgent;
      return FailureReason::kAuthRefused;
    default: return FailureReason::kNone;
  }
}

}  // namespace product
