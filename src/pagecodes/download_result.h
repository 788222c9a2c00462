// What a download of the package ends with, as the page's download
// callback receives it. The page shows the disk-full text for kDiskFull, the
// no-network text for kNoInternet and the network-problem text for every
// other failure.
#pragma once

#include <cstdint>

#include "pagecodes/page_code.h"

namespace pagecodes {

enum class DownloadResult : std::int32_t {
  kSuccess = 0,
  // A failure of no kind below; the product's download gives it only while
  // the server can be reached.
  kFailureWhileOnline = 1,
  // The package is not on the server.
  kNotFound = 2,
  kDiskFull = 3,
  kDownloadFailureOrTimeout = 4,
  kNoInternet = 5,
  // Stopped before it ended.
  kAborted = 6,
};

template <>
inline constexpr bool kIsPageResult<DownloadResult> = true;

}  // namespace pagecodes
