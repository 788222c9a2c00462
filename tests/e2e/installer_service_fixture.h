// What the tests of whole runs against the reporting service share: an X
// server and window manager kept in the network namespace the program
// started in (the test process itself moves into one of its own, where the
// service listens on port 80), the run's context as its log tells it, and
// the checks of what the service received.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "analytics/analytics_xml.h"
#include "analytics/report_service_fixture.h"
#include "app/app_context.h"
#include "e2e/installer_desktop.h"
#include "e2e/installer_process.h"
#include "pagecodes/final_status.h"
#include "support/scratch_folder.h"
#include "sys/process.h"

namespace e2e {

// Opened before main, so before the test environment moves the process into
// a network namespace of its own.
inline const int kStartNetwork = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);

// The polkit rule of the whole runs: their account, stubtest, may run the
// installer's root side as root, and nothing else; a product maker's setup
// argument "--flowtest-refuse" has it refused, and "--flowtest-ask" has an
// administrator's password asked for, which needs an authentication agent.
inline constexpr char kRootSideRules[] = R"(polkit.addRule(function(action, subject) {
  if (action.id == "org.freedesktop.policykit.exec" && subject.user == "stubtest") {
    var line = action.lookup("command_line");
    if (!/^\/proc\/self\/fd\/3 --stub-root-setup /.test(line)) return polkit.Result.NO;
    if (/ --flowtest-refuse( |$)/.test(line)) return polkit.Result.NO;
    if (/ --flowtest-ask( |$)/.test(line)) return polkit.Result.AUTH_ADMIN;
    return polkit.Result.YES;
  }
});
)";

// The value the support log gives a context field ("name: value").
inline std::string Logged(const std::string& log, const std::string& name) {
  std::smatch match;
  const std::regex line("DEBUG\\] " + name + ": ([^\\r]*)\\r\\n");
  return std::regex_search(log, match, line) ? match[1].str() : std::string("<not logged>");
}

// The run's context as its log tells it, with the status it ended with (the
// page's number): what the program's reports must be made of.
inline app::AppContext ContextFromLog(const std::string& log, std::int32_t status) {
  app::AppContext context(Logged(log, "productId"), Logged(log, "dlmVersion"));
  context.requestToken = Logged(log, "requestToken");
  context.country = Logged(log, "country");
  context.productVersion = Logged(log, "productVersion");
  context.channelId = Logged(log, "channelId");
  context.serialKey = Logged(log, "serialKey");
  context.installLanguage = std::stoi(Logged(log, "installLanguage"));
  context.status = pagecodes::FromPageCode<pagecodes::FinalStatus>(status);
  context.wrapperError = std::stoi(Logged(log, "wrapperError"));
  context.msiError = std::stoi(Logged(log, "msiError"));
  context.OS = Logged(log, "OS");
  context.language = std::stoi(Logged(log, "language"));
  context.architecture = Logged(log, "architecture");
  context.defaultBrowser = Logged(log, "defaultBrowser");
  context.machineId = Logged(log, "machineId");
  return context;
}

class InstallerServiceTest : public analytics::ReportServiceTest {
 protected:
  static void SetUpTestSuite() {
    const std::string startNetwork = "/proc/self/fd/" + std::to_string(kStartNetwork);
    desktop_ = new testing_support::InstallerDesktop(startNetwork.c_str());
  }
  static void TearDownTestSuite() {
    delete desktop_;
    desktop_ = nullptr;
  }

  // The program may end as soon as a request's last byte has gone out; the
  // service stores it a moment later.
  std::vector<analytics::ReceivedRequest> ReceivedAtLeast(std::size_t count,
                                               std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto received = Received();
    while (received.size() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      received = Received();
    }
    return received;
  }

  // The upload after an error: log.zip with the run's token and machine
  // identifier, holding the run's log as the program closed it, and the
  // user's copies of setup's two logs when setup ran.
  static void ExpectUploadOfTheLog(const analytics::ReceivedRequest& upload, const std::string& log,
                                   bool setupRan = false) {
    EXPECT_EQ(upload.head, DirectHead("PUT /v1/reportError?token=" + Logged(log, "requestToken") +
                                          "&machineId=" + Logged(log, "machineId"),
                                      upload.body.size()));
    testing_support::ScratchFolder unpacked;
    testing_support::WriteTextFile(unpacked / "log.zip", upload.body);
    const auto status =
        sys::SpawnAndWait("/usr/bin/unzip", {"unzip", "-q", unpacked / "log.zip", "-d", unpacked / "x"});
    ASSERT_TRUE(testing_support::ExitedWithZero(status));
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(unpacked / "x")) {
      const std::string name = entry.path().filename();
      if (setupRan && std::regex_match(name, std::regex(R"(log_\d{14}\.txt(\.log\.txt\.xml)?)"))) continue;
      names.push_back(name);
    }
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(std::regex_match(names[0], std::regex(R"(installer_log_\d{14}\.txt)"))) << names[0];
    // The uploaded log is the closed one: the support copy holds nothing more.
    const std::string zipped = testing_support::ReadTextFile(unpacked / ("x/" + names[0]));
    EXPECT_EQ(zipped, log);
    EXPECT_NE(zipped.find("DEBUG] Property lang: en\r\n\r\n"), std::string::npos) << zipped;
  }

  static testing_support::InstallerDesktop* desktop_;
};

inline testing_support::InstallerDesktop* InstallerServiceTest::desktop_ = nullptr;

}  // namespace e2e
