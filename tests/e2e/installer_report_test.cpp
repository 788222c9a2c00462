// The installer's reports as the service receives them, from a copy of the
// program built with a reporting host of 127.0.0.1 (the only difference from
// build/stub) and packed with the tests' own pages; run in a network
// namespace of the test process's own, where stubserver listens on port 80.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/installer_process.h"
#include "e2e/installer_service_fixture.h"
#include "e2e/x11_probe.h"
#include "support/scratch_folder.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using testing_support::InstallerProcess;
using testing_support::PageRunning;
using testing_support::ReadTextFile;
using testing_support::ScratchFolder;

class InstallerReportTest : public InstallerServiceTest {
 protected:
  void SetUp() override {
    const std::string problem = desktop_->Problem();
    ASSERT_TRUE(problem.empty()) << problem;
    Service();
  }

  // Starts the reporting program with Load.html running `script`.
  std::unique_ptr<InstallerProcess> Start(const std::string& script) {
    const std::string program = scratch_ / "stub";
    EXPECT_TRUE(testing_support::PackProgram(STUB_REPORTING_PATH, scratch_ / "pages",
                                             {{"Load.html", PageRunning(script)}}, program));
    fs::create_directories(tmp_);
    fs::create_directories(scratch_ / "home");
    return std::make_unique<InstallerProcess>(
        std::vector<std::string>{program},
        std::vector<std::string>{"TMPDIR=" + tmp_, "STUB_KEEP_LOG=" + keptLog_, "HOME=" + scratch_ / "home",
                                 "XDG_CACHE_HOME=" + scratch_ / "home/.cache", "WAYLAND_DISPLAY="});
  }

  ScratchFolder scratch_;
  const std::string tmp_ = scratch_ / "tmp";
  const std::string keptLog_ = scratch_ / "kept.log";
  testing_support::X11Probe x11_;
};

TEST_F(InstallerReportTest, TheStartReportComesBeforeTheWindowAndTheFinalOneAfterIt) {
  const auto installer = Start("document.title = 'shown';");
  const Window window = x11_.WaitForWindowTitled(STUB_WINDOW_CLASS, "shown");
  ASSERT_NE(window, None);
  const auto whileShown = Received();
  ASSERT_EQ(whileShown.size(), 1u) << "the start report was not in before the window showed";
  x11_.Close(window);
  ASSERT_EQ(installer->WaitForExit(), 0);

  const std::string log = ReadTextFile(keptLog_);
  const std::string start = analytics::BuildAnalyticsXml(ContextFromLog(log, 4), true);
  const std::string final = analytics::BuildAnalyticsXml(ContextFromLog(log, 4), false);
  const auto received = ReceivedAtLeast(2);
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].head, DirectHead("POST /v1/logAnalytics", start.size()));
  EXPECT_EQ(received[0].body, start);
  EXPECT_EQ(received[1].head, DirectHead("POST /v1/logAnalytics", final.size()));
  EXPECT_EQ(received[1].body, final);
  EXPECT_NE(final.find("<status>environment not supported</status>"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(tmp_));
}

// The final report carries the page's last status; only an error uploads
// the log, zipped, with the run's token and machine identifier.
TEST_F(InstallerReportTest, TheFinalStatusDecidesTheReportAndTheUpload) {
  struct Case {
    const char* name;
    const char* script;
    std::int32_t status;
    const char* statusText;
  };
  const Case cases[] = {
      {"never set", "window.external.closeWindow();", 4, "environment not supported"},
      {"cancelled", "window.external.setInstallStatus(0); window.external.closeWindow();", 0, "canceled"},
      {"completed", "window.external.setInstallStatus(1); window.external.closeWindow();", 1, "completed"},
      {"ended in error", "window.external.setInstallStatus(2); window.external.closeWindow();", 2, "error occurred"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = Received().size();
    ASSERT_EQ(Start(c.script)->WaitForExit(), 0);
    const std::string log = ReadTextFile(keptLog_);
    const std::size_t expected = c.status == 2 ? 3 : 2;
    const auto received = ReceivedAtLeast(before + expected);
    ASSERT_EQ(received.size(), before + expected);
    const std::string final = analytics::BuildAnalyticsXml(ContextFromLog(log, c.status), false);
    EXPECT_EQ(received[before + 1].body, final);
    EXPECT_NE(final.find(std::string("<status>") + c.statusText + "</status>"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(tmp_)) << "left behind in " << tmp_;
    if (c.status != 2) continue;

    ExpectUploadOfTheLog(received[before + 2], log);
  }
}

// A service that cannot take the final report, by an error answer or by
// breaking the answer off, gets the log all the same.
TEST_F(InstallerReportTest, AFinalReportTheServiceCannotTakeStillLetsTheLogGoUp) {
  struct Case {
    const char* name;
    const char* fault;  // on the second report only: the start report goes through
    int status;
    const char* end;
  };
  const Case cases[] = {
      {"an error answer", "/v1/logAnalytics,status=500,after=1", 500, "complete"},
      {"a dropped answer", "/v1/logAnalytics,drop-after=0,after=1", 200, "dropped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RestartService({c.fault});
    ASSERT_EQ(Start("window.external.setInstallStatus(2); window.external.closeWindow();")->WaitForExit(), 0);
    const std::string log = ReadTextFile(keptLog_);

    const auto served = Service().WaitForServedRequests(3);
    ASSERT_EQ(served.size(), 3u);
    EXPECT_EQ(served[1].method + " " + served[1].target, "POST /v1/logAnalytics");
    EXPECT_EQ(served[1].status, c.status);
    EXPECT_EQ(served[1].end, c.end);
    const auto received = ReceivedAtLeast(2);
    ASSERT_EQ(received.size(), 2u) << "the start report and the upload";
    EXPECT_EQ(received[0].body, analytics::BuildAnalyticsXml(ContextFromLog(log, 4), true));
    ExpectUploadOfTheLog(received[1], log);
    EXPECT_TRUE(fs::is_empty(tmp_)) << "left behind in " << tmp_;
  }
}

// A fault of the running installer: the dump goes to the service as it was
// written, with an empty token and the machine's identifier, and the
// launcher still removes everything the run put in TMPDIR.
TEST_F(InstallerReportTest, ACrashOfTheInstallerSendsItsDump) {
  const auto installer = Start("document.title = 'shown';");
  const Window window = x11_.WaitForWindowTitled(STUB_WINDOW_CLASS, "shown");
  ASSERT_NE(window, None);
  const pid_t copy = testing_support::CopyOf(installer->pid());
  ASSERT_GT(copy, 0);
  ASSERT_EQ(kill(copy, SIGSEGV), 0);
  EXPECT_EQ(installer->WaitForExit(), 0);

  const auto received = ReceivedAtLeast(2);
  ASSERT_EQ(received.size(), 2u) << "the start report and the dump";
  const analytics::ReceivedRequest& dump = received[1];
  const std::string target = dump.head.substr(0, dump.head.find('\n'));
  EXPECT_TRUE(std::regex_match(target, std::regex(R"(PUT /v1/reportError\?token=&machineId=[PVX]-[0-9A-FX-]{36})")))
      << target;
  EXPECT_EQ(dump.body.substr(0, 4), "MDMP");
  EXPECT_TRUE(fs::is_empty(tmp_)) << "left behind in " << tmp_;
}

}  // namespace
}  // namespace e2e
