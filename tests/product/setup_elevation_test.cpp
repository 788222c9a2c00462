// The setup runner as an ordinary account: setup starts through pkexec,
// which a polkitd of the test's own grants or refuses by its rules.
#include <gtest/gtest.h>

#include <memory>

#include "product/setup_run.h"
#include "product/setup_runner.h"
#include "support/polkit_authority.h"
#include "support/scratch_folder.h"

namespace ostrel {
namespace {

using pagecodes::InstallResult;
using product_tests::OpenToEveryone;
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

  // A request for a setup.exe in `folder` below the scratch folder.
  SetupRequest Request(const std::string& folder) {
    OpenToEveryone(scratch_.path(), folder);
    SetupRequest request;
    request.unzipFolder = folder;
    request.runGuid = kGuid;
    request.setupLogFolder = scratch_ / "logs";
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

TEST_F(SetupThroughPkexec, GrantedRunsSetupAsRootInItsFolderWithTheUsersDisplay) {
  // Folder names that env or pkexec could read as options or assignments.
  for (const std::string name : {"plain", "a=b", "-C x", "--"}) {
    SCOPED_TRACE(name);
    const std::string folder = scratch_ / ("stub-granted/" + name);
    WriteSetupScript(folder, Record(), 66);
    SetupRequest request = Request(folder);
    request.commandLine = R"(-C /tmp -- X=1 "a b" LAUNCHONEXIT=\K\$GUID$)";
    product_tests::SetupHooks hooks;
    hooks.prepare = [] {
      setenv("DISPLAY", ":97", 1);
      setenv("XAUTHORITY", "/home/stubtest/.Xauthority", 1);
      setenv("WAYLAND_DISPLAY", "wayland-7", 1);
      setenv("XDG_RUNTIME_DIR", "/run/user/4242", 1);
      setenv("LANG", "de_DE.UTF-8", 1);
      setenv("LC_MESSAGES", "fr_FR.UTF-8", 1);
      setenv("STUB_TEST_PRIVATE", "not for root", 1);
    };
    const auto run = Run(request, hooks);
    ASSERT_FALSE(run.childFailed);
    EXPECT_EQ(run.result, InstallResult::kCancelled);
    EXPECT_EQ(run.launchOnExitKey, std::string("\\K\\") + kGuid);

    EXPECT_EQ(ReadTextFile(Record() + "/uid"), "0\n");
    EXPECT_EQ(ReadTextFile(Record() + "/cwd"), folder + "\n");
    const auto args = ReadLines(Record() + "/args");
    ASSERT_EQ(args.size(), 9u) << ReadTextFile(Record() + "/args");
    EXPECT_TRUE(args[0].ends_with("/setup.exe")) << args[0];
    const std::vector<std::string> given(args.begin() + 1, args.begin() + 8);
    EXPECT_EQ(given, (std::vector<std::string>{"-C", "/tmp", "--", "X=1", "a b",
                                               std::string("LAUNCHONEXIT=\\K\\") + kGuid, "/L*v"}));
    const auto env = ReadLines(Record() + "/env");
    for (const char* expected : {"DISPLAY=:97", "XAUTHORITY=/home/stubtest/.Xauthority", "WAYLAND_DISPLAY=wayland-7",
                                 "XDG_RUNTIME_DIR=/run/user/4242", "LANG=de_DE.UTF-8", "LC_MESSAGES=fr_FR.UTF-8"})
      EXPECT_NE(std::find(env.begin(), env.end(), expected), env.end()) << expected;
    for (const auto& line : env) EXPECT_FALSE(line.starts_with("STUB_TEST_PRIVATE=")) << line;

    ASSERT_EQ(run.events.size(), 3u);
    EXPECT_EQ(run.events[0], "file " + args[8]);
    EXPECT_EQ(run.events[1], "file " + folder + "/log.txt.xml");
    EXPECT_EQ(run.events[2], "hide ");
    EXPECT_NE(run.log.find("DEBUG] Install finished\r\n"), std::string::npos) << run.log;
    EXPECT_NE(run.log.find("DEBUG] Install error: 66\r\n"), std::string::npos) << run.log;
    std::filesystem::remove_all(Record());
  }
}

TEST_F(SetupThroughPkexec, RefusedIsAFailedStartAndSetupNeverRuns) {
  const std::string folder = scratch_ / "stub-refused/bin";
  WriteSetupScript(folder, Record(), 0);
  SetupRequest request = Request(folder);
  request.commandLine = "/S";
  const auto run = Run(request);
  ASSERT_FALSE(run.childFailed);
  EXPECT_EQ(run.result, InstallResult::kFailed);
  EXPECT_FALSE(std::filesystem::exists(Record() + "/uid"));
  EXPECT_TRUE(run.events.empty());
  EXPECT_NE(run.log.find("DEBUG] Shell execute failed, setup cmd line: " + folder + "/setup.exe /S /L*v \""),
            std::string::npos)
      << run.log;
  EXPECT_EQ(run.log.find("Install finished"), std::string::npos) << run.log;
}

TEST_F(SetupThroughPkexec, SetupsOwnRefusalCodesAreNotTakenForPkexecs) {
  for (const int status : {126, 127}) {
    SCOPED_TRACE(status);
    const std::string folder = scratch_ / "stub-granted/own";
    WriteSetupScript(folder, Record(), status);
    const auto run = Run(Request(folder));
    ASSERT_FALSE(run.childFailed);
    EXPECT_EQ(run.result, InstallResult::kOtherError);
    EXPECT_EQ(ReadTextFile(Record() + "/uid"), "0\n");
    EXPECT_NE(run.log.find("DEBUG] Install error: " + std::to_string(status) + "\r\n"), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("Shell execute failed"), std::string::npos) << run.log;
  }
}

}  // namespace
}  // namespace ostrel
