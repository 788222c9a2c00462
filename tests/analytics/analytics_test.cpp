// The reporter as the entry point and the setup runner use it: the two
// analytics reports and the zipped logs after an error, as the service
// receives them, and the files it leaves behind (none).
#include "analytics/analytics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "analytics/analytics_xml.h"
#include "log/file_logger.h"
#include "pagecodes/final_status.h"
#include "report_service_fixture.h"
#include "support/scratch_folder.h"

namespace analytics {
namespace {

using testing_support::ReadTextFile;
using testing_support::ScopedEnv;
using testing_support::ScratchFolder;
using testing_support::WriteTextFile;

class AnalyticsTest : public ReportServiceTest {
 protected:
  // The names and contents of the files an archive unpacks to, with the
  // unzip tool a user would take.
  static std::vector<std::pair<std::string, std::string>> Unpacked(const std::string& archiveBytes) {
    ScratchFolder folder;
    WriteTextFile(folder / "log.zip", archiveBytes);
    const std::string command = "unzip -qq '" + folder / "log.zip" + "' -d '" + folder / "out" + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder / "out")) {
      files.emplace_back(entry.path().filename().string(), ReadTextFile(entry.path().string()));
    }
    std::sort(files.begin(), files.end());
    return files;
  }

  static std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().string());
    return names;
  }

  logging::FileLogger log_;
};

TEST_F(AnalyticsTest, TheTwoReportsArriveWhole) {
  Service();
  Analytics analytics(&context_, &log_, kServiceHost);
  const std::string start = BuildAnalyticsXml(context_, true);
  EXPECT_TRUE(analytics.SendStartReport());
  context_.status = pagecodes::FinalStatus::kNotStarted;
  const std::string final = BuildAnalyticsXml(context_, false);
  EXPECT_TRUE(analytics.SendFinalReport());

  ASSERT_NE(final.find("<status>canceled</status>"), std::string::npos);
  const auto received = Received();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].head, DirectHead("POST /v1/logAnalytics", start.size()));
  EXPECT_EQ(received[0].body, start);
  EXPECT_EQ(received[1].head, DirectHead("POST /v1/logAnalytics", final.size()));
  EXPECT_EQ(received[1].body, final);
}

// After an error: the program's log and the setup log that exists, under
// their bare names, in one archive sent with the run's token and machine
// identifier; a setup log that never came is left out. The private folder
// the archive was made in is gone.
TEST_F(AnalyticsTest, AnErrorUploadsTheLogsThatExistAndLeavesNoFolder) {
  Service();
  ScratchFolder setup, temp;
  log_.Error("download failed: %d", 5);
  log_.CloseFile();
  const std::string programLog = ReadTextFile(log_.logPath());
  ASSERT_FALSE(programLog.empty());
  WriteTextFile(setup / "setup.log", "setup ran\r\n");

  Analytics analytics(&context_, &log_, kServiceHost);
  analytics.AddLogFile(setup / "setup.log");
  analytics.AddLogFile(setup / "setup.xml.log");  // setup never wrote it
  analytics.AddLogFile(log_.logPath());
  {
    ScopedEnv privateTemp("TMPDIR", temp.path().c_str());
    analytics.UploadErrorReport();
  }

  const auto received = Received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].head, DirectHead("PUT /v1/reportError?token=0f8fad5b-d9cb-469f-a165-70867728950e"
                                         "&machineId=P-AB12CD34-EF56-AB78-CD90-EF12AB34CD56",
                                         received[0].body.size()));
  const std::string logName = std::filesystem::path(log_.logPath()).filename().string();
  const std::vector<std::pair<std::string, std::string>> expected = {{logName, programLog},
                                                                     {"setup.log", "setup ran\r\n"}};
  EXPECT_EQ(Unpacked(received[0].body), expected);
  EXPECT_TRUE(Entries(temp.path()).empty());
}

TEST_F(AnalyticsTest, WithoutAnyLogThereIsNoUploadAndNoFolder) {
  Service();
  ScratchFolder temp;
  Analytics analytics(&context_, &log_, kServiceHost);
  analytics.AddLogFile(temp / "setup.log");
  {
    ScopedEnv privateTemp("TMPDIR", temp.path().c_str());
    analytics.UploadErrorReport();
  }
  EXPECT_TRUE(Received().empty());
  EXPECT_TRUE(Entries(temp.path()).empty());
}

// A build without a reporting host sends nothing, makes no archive, and
// says so in the log once.
TEST_F(AnalyticsTest, WithoutAHostNothingIsSentAndTheLogSaysSoOnce) {
  Service();
  ScratchFolder temp;
  Analytics analytics(&context_, &log_, "");
  analytics.AddLogFile(log_.logPath());
  EXPECT_FALSE(analytics.SendStartReport());
  EXPECT_FALSE(analytics.SendFinalReport());
  {
    ScopedEnv privateTemp("TMPDIR", temp.path().c_str());
    analytics.UploadErrorReport();
  }
  EXPECT_TRUE(Service().ServedRequests().empty());
  EXPECT_TRUE(Entries(temp.path()).empty());
  const std::string logText = ReadTextFile(log_.logPath());
  const std::string line = "Analytics: no reporting host is set, reports are not sent";
  const auto first = logText.find(line);
  EXPECT_NE(first, std::string::npos) << logText;
  EXPECT_EQ(logText.find(line, first + 1), std::string::npos) << logText;
}

// The install worker adds the setup logs while the main thread may already
// read the list: every entry arrives, each thread's in its order.
TEST_F(AnalyticsTest, LogFilesAddedOnAnotherThreadKeepTheirOrder) {
  Analytics analytics(&context_, &log_, kServiceHost);
  constexpr int kEach = 200;
  std::thread worker([&] {
    for (int i = 0; i < kEach; ++i) analytics.AddLogFile("worker/" + std::to_string(i));
  });
  for (int i = 0; i < kEach; ++i) {
    analytics.AddLogFile("main/" + std::to_string(i));
    analytics.LogFiles();
  }
  worker.join();
  const auto files = analytics.LogFiles();
  ASSERT_EQ(files.size(), 2u * kEach);
  int nextMain = 0, nextWorker = 0;
  for (const std::string& file : files) {
    if (file.starts_with("main/"))
      EXPECT_EQ(file, "main/" + std::to_string(nextMain++));
    else
      EXPECT_EQ(file, "worker/" + std::to_string(nextWorker++));
  }
}

}  // namespace
}  // namespace analytics
