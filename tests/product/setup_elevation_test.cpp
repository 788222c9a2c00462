// The setup runner as an ordinary account: the root side starts through
// pkexec, which a polkitd of the test's own grants or refuses by its rules
// (by the package's path on the root side's command line).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "product/setup_run.h"
#include "product/setup_runner.h"
#include "rootside/root_setup.h"
#include "support/polkit_authority.h"
#include "support/scratch_folder.h"

namespace product {
namespace {

using pagecodes::InstallResult;
using product_tests::OpenToEveryone;
using product_tests::PackSetupPackage;
using product_tests::ReadLines;
using product_tests::RunSetupInChild;
using product_tests::WriteSetupScript;
using testing_support::ReadTextFile;
using testing_support::ScratchFolder;

using product_tests::kAccount;
using product_tests::kRules;
constexpr char kGuid[] = "{0F0E0D0C-0B0A-4908-8706-050403020100}";

class SetupThroughPkexec : public testing::Test {
 protected:
  static void SetUpTestSuite() { authority_ = std::make_unique<testing_support::PolkitAuthority>(kRules); }
  static void TearDownTestSuite() { authority_.reset(); }

  void SetUp() override {
    ASSERT_TRUE(authority_->error().empty()) << authority_->error();
    ASSERT_TRUE(testing_support::EnsureTestAccount(kAccount, uid_, gid_)) << "no account " << kAccount;
  }

  // A request for the package of a setup.exe written to `folder`, packed
  // beside it (so the package's path decides what the rules grant).
  SetupRequest Request(const std::string& folder) {
    SetupRequest request;
    PackSetupPackage(request, folder, folder + ".zip");
    OpenToEveryone(scratch_.path(), std::filesystem::path(folder).parent_path());
    request.runGuid = kGuid;
    request.setupLogFolder = scratch_ / "logs";
    std::filesystem::create_directories(request.setupLogFolder);
    chown(request.setupLogFolder.c_str(), uid_, gid_);
    return request;
  }
  product_tests::SetupRun Run(const SetupRequest& request, const product_tests::SetupHooks& hooks = {}) {
    return RunSetupInChild(request, hooks, std::make_pair(uid_, gid_));
  }
  std::string Record() const { return scratch_ / "record"; }

  static std::unique_ptr<testing_support::PolkitAuthority> authority_;
  ScratchFolder scratch_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

std::unique_ptr<testing_support::PolkitAuthority> SetupThroughPkexec::authority_;

TEST_F(SetupThroughPkexec, GrantedRunsTheVerifiedSetupAsRootWithOnlyTheDisplayAndLocale) {
  // Package names that pkexec could read as options or assignments.
  const std::string authority = scratch_ / "user.Xauthority";
  testing_support::WriteTextFile(authority, "the user's cookie");
  chown(authority.c_str(), uid_, gid_);
  for (const std::string name : {"plain", "a=b", "-C x", "--"}) {
    SCOPED_TRACE(name);
    const std::string folder = scratch_ / ("stub-granted/" + name);
    WriteSetupScript(folder, Record(), 66, "cat \"$XAUTHORITY\" > '" + Record() + "/cookie'\nexit 66\n");
    OpenToEveryone(scratch_.path(), Record());
    SetupRequest request = Request(folder);
    request.commandLine = R"(-C /tmp -- X=1 "a b" LAUNCHONEXIT=\K\$GUID$)";
    product_tests::SetupHooks hooks;
    hooks.prepare = [authority] {
      setenv("DISPLAY", ":97", 1);
      setenv("XAUTHORITY", authority.c_str(), 1);
      setenv("WAYLAND_DISPLAY", "wayland-7", 1);
      setenv("XDG_RUNTIME_DIR", "/run/user/4242", 1);
      setenv("LANG", "de_DE.UTF-8", 1);
      setenv("LC_MESSAGES", "fr_FR.UTF-8", 1);
      // pkexec would refuse the whole run for this value: it is not passed.
      setenv("LC_TIME", "../../etc", 1);
      setenv("STUB_TEST_PRIVATE", "not for root", 1);
    };
    const auto run = Run(request, hooks);
    ASSERT_FALSE(run.childFailed);
    EXPECT_EQ(run.result, InstallResult::kCancelled) << run.log;
    EXPECT_EQ(run.launchOnExitKey, std::string("\\K\\") + kGuid);

    EXPECT_EQ(ReadTextFile(Record() + "/uid"), "0\n");
    const std::string cwd = ReadLines(Record() + "/cwd").at(0);
    EXPECT_TRUE(cwd.starts_with(rootside::RootWorkBase() + "/run-")) << cwd;
    const auto args = ReadLines(Record() + "/args");
    ASSERT_EQ(args.size(), 9u) << ReadTextFile(Record() + "/args");
    EXPECT_EQ(args[0], cwd + "/setup.exe");
    const std::vector<std::string> given(args.begin() + 1, args.begin() + 8);
    EXPECT_EQ(given, (std::vector<std::string>{"-C", "/tmp", "--", "X=1", "a b",
                                               std::string("LAUNCHONEXIT=\\K\\") + kGuid, "/L*v"}));
    const auto env = ReadLines(Record() + "/env");
    for (const char* expected : {"DISPLAY=:97", "LANG=de_DE.UTF-8", "LC_MESSAGES=fr_FR.UTF-8"})
      EXPECT_NE(std::find(env.begin(), env.end(), expected), env.end()) << expected;
    // Setup reads a copy of the user's authority file that root made in
    // its own folder, never the user's path.
    const std::string rootsCopy = "XAUTHORITY=" + cwd.substr(0, cwd.find("/unpacked")) + "/Xauthority";
    EXPECT_NE(std::find(env.begin(), env.end(), rootsCopy), env.end()) << ReadTextFile(Record() + "/env");
    EXPECT_EQ(ReadTextFile(Record() + "/cookie"), "the user's cookie");
    for (const auto& line : env)
      for (const char* unwanted : {"STUB_TEST_PRIVATE=", "WAYLAND_DISPLAY=", "XDG_RUNTIME_DIR=", "LC_TIME="})
        EXPECT_FALSE(line.starts_with(unwanted)) << line;

    ASSERT_EQ(run.events.size(), 3u);
    EXPECT_TRUE(run.events[0].starts_with("file " + scratch_ / "logs/log_")) << run.events[0];
    EXPECT_EQ(run.events[1], run.events[0] + ".log.txt.xml");
    EXPECT_EQ(run.events[2], "hide ");
    EXPECT_NE(run.log.find("DEBUG] Install finished\r\n"), std::string::npos) << run.log;
    EXPECT_NE(run.log.find("DEBUG] Install error: 66\r\n"), std::string::npos) << run.log;
    std::filesystem::remove_all(Record());
  }
}

// pkexec's words go on to the installer's standard error; one whose reader
// has gone (a closed terminal's pipe) does not end the installer.
TEST_F(SetupThroughPkexec, RefusedIsAFailedStartAndSetupNeverRuns) {
  const std::string folder = scratch_ / "stub-refused/bin";
  WriteSetupScript(folder, Record(), 0);
  SetupRequest request = Request(folder);
  request.commandLine = "/S";
  product_tests::SetupHooks hooks;
  hooks.prepare = [] {
    int fds[2];
    if (pipe(fds) != 0) _exit(101);
    close(fds[0]);
    dup2(fds[1], STDERR_FILENO);
    close(fds[1]);
    // As the installer starts: SIGPIPE ends a process.
    signal(SIGPIPE, SIG_DFL);
  };
  const auto run = Run(request, hooks);
  ASSERT_FALSE(run.childFailed);
  EXPECT_EQ(run.result, InstallResult::kFailed);
  EXPECT_EQ(run.failure, "authRefused") << run.log;
  EXPECT_FALSE(std::filesystem::exists(Record() + "/uid"));
  EXPECT_TRUE(run.events.empty());
  EXPECT_NE(run.log.find("DEBUG] Shell execute failed, setup cmd line: setup.exe /S /L*v \""), std::string::npos)
      << run.log;
  EXPECT_EQ(run.log.find("Install finished"), std::string::npos) << run.log;
}

// Rules that want an administrator's password, and no agent to ask for it:
// pkexec, without a terminal for a textual one, ends with 127 and says why
// on its standard error, which tells it from a refusal.
TEST_F(SetupThroughPkexec, NoAuthenticationAgentIsToldFromARefusal) {
  const std::string folder = scratch_ / "stub-ask/bin";
  WriteSetupScript(folder, Record(), 0);
  product_tests::SetupHooks hooks;
  hooks.prepare = [] {
    // No controlling terminal, as a desktop's program has none.
    const int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty >= 0) {
      ioctl(tty, TIOCNOTTY);
      close(tty);
    }
  };
  const auto run = Run(Request(folder), hooks);
  ASSERT_FALSE(run.childFailed);
  EXPECT_EQ(run.result, InstallResult::kFailed);
  EXPECT_EQ(run.failure, "noAuthAgent") << run.log;
  EXPECT_FALSE(std::filesystem::exists(Record() + "/uid"));
  // pkexec's words reach the log, as they reach standard error.
  EXPECT_NE(run.log.find("DEBUG] Root side's standard error: Error creating textual authentication agent"),
            std::string::npos)
      << run.log;
}

// An agent that asks, and a person who dismisses its prompt: pkexec ends
// with 126, a refusal too.
TEST_F(SetupThroughPkexec, ADismissedPromptIsARefusal) {
  const std::string folder = scratch_ / "stub-ask/dismissed";
  WriteSetupScript(folder, Record(), 0);
  product_tests::SetupHooks hooks;
  hooks.prepare = [] {
    // The agent is registered for this process, whom pkexec asks for.
    const pid_t subject = getpid();
    int ready[2];
    if (pipe(ready) != 0) _exit(102);
    if (fork() == 0) {
      close(ready[0]);
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      const std::string pid = std::to_string(subject), fd = std::to_string(ready[1]);
      execl(DISMISSING_AGENT_PATH, "dismissing_agent", pid.c_str(), fd.c_str(), nullptr);
      _exit(127);
    }
    close(ready[1]);
    pollfd registered{ready[0], POLLIN, 0};
    char byte = 0;
    if (poll(&registered, 1, 10000) != 1 || read(ready[0], &byte, 1) != 1) _exit(103);
    close(ready[0]);
  };
  const auto run = Run(Request(folder), hooks);
  ASSERT_FALSE(run.childFailed) << "the agent did not register";
  EXPECT_EQ(run.result, InstallResult::kFailed);
  EXPECT_EQ(run.failure, "authRefused") << run.log;
  EXPECT_NE(run.log.find("DEBUG] Root side ended with 126 before setup ran"), std::string::npos) << run.log;
  EXPECT_FALSE(std::filesystem::exists(Record() + "/uid"));
}

TEST_F(SetupThroughPkexec, SetupsOwnRefusalCodesAreNotTakenForPkexecs) {
  for (const int status : {126, 127}) {
    SCOPED_TRACE(status);
    const std::string folder = scratch_ / "stub-granted/own";
    WriteSetupScript(folder, Record(), status);
    OpenToEveryone(scratch_.path(), Record());
    const auto run = Run(Request(folder));
    ASSERT_FALSE(run.childFailed);
    EXPECT_EQ(run.result, InstallResult::kOtherError);
    EXPECT_EQ(run.failure, "setupFailed") << "setup's own status is no refusal of pkexec's";
    EXPECT_EQ(ReadTextFile(Record() + "/uid"), "0\n");
    EXPECT_NE(run.log.find("DEBUG] Install error: " + std::to_string(status) + "\r\n"), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("Shell execute failed"), std::string::npos) << run.log;
    std::filesystem::remove_all(Record());
  }
}

// A pkexec of the account's own, first in PATH as a home's ~/.local/bin is:
// it would receive the whole elevated command line. Only the system's runs.
TEST_F(SetupThroughPkexec, APkexecOfTheAccountsOwnFirstInPathIsNeverRun) {
  const std::string own = scratch_ / "own-bin";
  // Its folder is the account's: an own pkexec that ran leaves its mark.
  const std::string marker = own + "/ran";
  std::filesystem::create_directories(own);
  testing_support::WriteExecutableFile(own + "/pkexec", "#!/bin/sh\necho \"$@\" > '" + marker + "'\nexit 0\n");
  chown(own.c_str(), uid_, gid_);
  chown((own + "/pkexec").c_str(), uid_, gid_);
  OpenToEveryone(scratch_.path(), own);
  const std::string folder = scratch_ / "stub-granted/path";
  WriteSetupScript(folder, Record(), 0);
  OpenToEveryone(scratch_.path(), Record());
  product_tests::SetupHooks hooks;
  hooks.prepare = [own] { setenv("PATH", (own + ":/usr/bin:/bin").c_str(), 1); };
  const auto run = Run(Request(folder), hooks);
  ASSERT_FALSE(run.childFailed);
  EXPECT_EQ(run.result, InstallResult::kCompleted) << run.log;
  EXPECT_FALSE(std::filesystem::exists(marker)) << "the account's own pkexec ran: " << ReadTextFile(marker);
  EXPECT_EQ(ReadTextFile(Record() + "/uid"), "0\n");
}

}  // namespace
}  // namespace product
