// What the installation step ends with, as the page's install callback
// receives it. The page reports the run completed on kCompleted, cancelled
// on kCancelled and kAnotherInstallationRuns, and leaves its error status on
// every other result.
#pragma once

#include <cstdint>

#include "pagecodes/page_code.h"

namespace pagecodes {

enum class InstallResult : std::int32_t {
  kCompleted = 0,
  // Setup ended with a code of no meaning below, or was killed.
  kOtherError = 1,
  kCancelled = 2,
  // Setup reported a failed installation, or it was not found or could not
  // be started.
  kFailed = 3,
  kAnotherInstallationRuns = 4,
};

template <>
inline constexpr bool kIsPageResult<InstallResult> = true;

}  // namespace pagecodes
