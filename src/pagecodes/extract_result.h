// What the product's extraction of the package ends with, as the page's
// extract callback receives it. The page goes on to install only on
// kUnpackedWithSetup and shows the disk-full text for kDiskFull.
#pragma once

#include <cstdint>

#include "pagecodes/page_code.h"

namespace pagecodes {

enum class ExtractResult : std::int32_t {
  // Unpacked, and the setup program is somewhere in the unzip folder's tree.
  kUnpackedWithSetup = 0,
  // The package could not be opened or unpacked.
  kNotUnpacked = 1,
  // As kNotUnpacked, the disk having filled up.
  kDiskFull = 2,
  // Unpacked, without a setup program anywhere in it.
  kNoSetupProgram = 3,
};

template <>
inline constexpr bool kIsPageResult<ExtractResult> = true;

}  // namespace pagecodes
