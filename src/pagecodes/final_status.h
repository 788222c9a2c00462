// How far the run got, as the page last reported it with setInstallStatus
// (which takes exactly these values); the final report and the end of the
// run go by it.
#pragma once

#include <cstdint>

#include "pagecodes/page_code.h"

namespace pagecodes {

enum class FinalStatus : std::int32_t {
  // The page's first report, before anything began.
  kNotStarted = 0,
  kCompleted = 1,
  kError = 2,
  kCancelled = 3,
  // What a run holds until its page reports otherwise.
  kEnvironmentNotMet = 4,
};

template <>
inline constexpr bool kIsPageResult<FinalStatus> = true;

}  // namespace pagecodes
