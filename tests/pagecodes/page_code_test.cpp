#include "pagecodes/page_code.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <utility>

#include "pagecodes/download_result.h"
#include "pagecodes/extract_result.h"
#include "pagecodes/final_status.h"
#include "pagecodes/install_result.h"
#include "support/page_code_printer.h"

namespace pagecodes {
namespace {

// Only the page's families convert; any other enum or an integer does not.
enum class NotAPageResult : std::int32_t { kZero };
static_assert(!PageResult<NotAPageResult>);
static_assert(!PageResult<std::int32_t>);

// Every value of a family against the integer the page's scripts compare.
template <PageResult Result>
void ExpectPageCodes(std::initializer_list<std::pair<Result, std::int32_t>> table) {
  for (const auto& [result, code] : table) {
    SCOPED_TRACE(code);
    EXPECT_EQ(PageCode(result), code);
    EXPECT_EQ(FromPageCode<Result>(code), result);
  }
}

TEST(PageCode, DownloadResults) {
  ExpectPageCodes<DownloadResult>({
      {DownloadResult::kSuccess, 0},
      {DownloadResult::kFailureWhileOnline, 1},
      {DownloadResult::kNotFound, 2},
      {DownloadResult::kDiskFull, 3},
      {DownloadResult::kDownloadFailureOrTimeout, 4},
      {DownloadResult::kNoInternet, 5},
      {DownloadResult::kAborted, 6},
  });
}

TEST(PageCode, ExtractResults) {
  ExpectPageCodes<ExtractResult>({
      {ExtractResult::kUnpackedWithSetup, 0},
      {ExtractResult::kNotUnpacked, 1},
      {ExtractResult::kDiskFull, 2},
      {ExtractResult::kNoSetupProgram, 3},
  });
}

TEST(PageCode, InstallResults) {
  ExpectPageCodes<InstallResult>({
      {InstallResult::kCompleted, 0},
      {InstallResult::kOtherError, 1},
      {InstallResult::kCancelled, 2},
      {InstallResult::kFailed, 3},
      {InstallResult::kAnotherInstallationRuns, 4},
  });
}

TEST(PageCode, FinalStatuses) {
  ExpectPageCodes<FinalStatus>({
      {FinalStatus::kNotStarted, 0},
      {FinalStatus::kCompleted, 1},
      {FinalStatus::kError, 2},
      {FinalStatus::kCancelled, 3},
      {FinalStatus::kEnvironmentNotMet, 4},
  });
}

// A derived object's operation may answer with a number no family names;
// it reaches the page unchanged.
TEST(PageCode, AnIntegerOutsideTheFamilyComesBackUnchanged) {
  for (const std::int32_t code : {-1, 7, INT32_MAX, INT32_MIN}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(PageCode(FromPageCode<DownloadResult>(code)), code);
    EXPECT_EQ(PageCode(FromPageCode<InstallResult>(code)), code);
  }
}

}  // namespace
}  // namespace pagecodes
