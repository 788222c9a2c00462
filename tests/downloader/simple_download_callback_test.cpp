#include "downloader/simple_download_callback.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

class PropertyApi : public downloader::DownloadApi {
 public:
  logging::FileLogger* GetLogger() override { return nullptr; }
  void SetDownloadTotal(std::int32_t value) override { calls.push_back({"downloadTotal", value}); }
  void SetDownloadCurrent(std::int32_t value) override { calls.push_back({"downloadCurrent", value}); }
  std::vector<std::pair<std::string, std::int32_t>> calls;
};

// The page reads the properties as 32-bit numbers: from 2 GiB on they turn
// negative, as they always have.
TEST(DownloadCallbackTest, PassesTotalThenCurrentAsTheirLow32Bits) {
  PropertyApi api;
  auto* callback = downloader::details::Object<downloader::SimpleDownloadCallback>::Create(&api);
  const std::int64_t threeGiB = std::int64_t{3} << 30;
  callback->OnProgress(1000, 2000);
  callback->OnProgress(threeGiB - 1, threeGiB);
  callback->OnProgress(std::int64_t{1} << 32, (std::int64_t{1} << 32) + 5);
  const std::vector<std::pair<std::string, std::int32_t>> expected = {
      {"downloadTotal", 2000},          {"downloadCurrent", 1000},
      {"downloadTotal", -1073741824},   {"downloadCurrent", -1073741825},
      {"downloadTotal", 5},             {"downloadCurrent", 0},
  };
  EXPECT_EQ(api.calls, expected);
  callback->Release();
}

TEST(DownloadCallbackTest, WaitReturnsTheResultDeliveredOnAnotherThread) {
  PropertyApi api;
  auto* callback = downloader::details::Object<downloader::SimpleDownloadCallback>::Create(&api);
  callback->AddRef();  // the task's reference, let go after its last call
  std::thread task([callback] {
    callback->OnComplete(com::E_ABORT);
    callback->Release();
  });
  EXPECT_EQ(callback->Wait(), com::E_ABORT);
  callback->Release();
  task.join();
}

}  // namespace
