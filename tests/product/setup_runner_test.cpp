#include "product/setup_runner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <regex>

#include "app/command_line.h"
#include "product/setup_run.h"
#include "support/scratch_folder.h"

namespace ostrel {
namespace {

using pagecodes::InstallResult;
using product_tests::ReadLines;
using product_tests::RunSetupInChild;
using product_tests::SplitLines;
using product_tests::WriteSetupScript;
using testing_support::ReadTextFile;
using testing_support::ScratchFolder;

constexpr char kLog[] = "/var/cache/u/Ostrel_log/log_20160831231847.txt";
constexpr char kGuid[] = "{0F0E0D0C-0B0A-4908-8706-050403020100}";

TEST(ComposeSetupCommandLine, FillsThePlaceholdersAsTheSetupExpects) {
  struct Case {
    const char* name;
    std::string given;
    std::string stubPath;
    std::string commandLine;
    std::string launchOnExitKey;
  };
  const std::string log = std::string("\"") + kLog + "\"";
  const Case cases[] = {
      {"log placeholder", "/S /l* $LOGFILE$ A=1", "", "/S /l* " + log + " A=1", ""},
      {"no log placeholder", "/S A=1", "", "/S A=1 /L*v " + log, ""},
      {"log placeholder twice", "/l* $LOGFILE$ /x $LOGFILE$", "", "/l* " + log + " /x $LOGFILE$", ""},
      {"launch-on-exit key", R"(/S LAUNCHONEXIT=\Maker\Installer\$GUID$\LaunchOnExit X=1)", "",
       std::string(R"(/S LAUNCHONEXIT=\Maker\Installer\)") + kGuid + R"(\LaunchOnExit X=1 /L*v )" + log,
       std::string(R"(\Maker\Installer\)") + kGuid + R"(\LaunchOnExit)"},
      {"GUID outside the value stays", R"(A=$GUID$ LAUNCHONEXIT=\K\$GUID$ B=$GUID$ $LOGFILE$)", "",
       std::string(R"(A=$GUID$ LAUNCHONEXIT=\K\)") + kGuid + " B=$GUID$ " + log, std::string(R"(\K\)") + kGuid},
      {"the value's text earlier on the line stays", R"(A=\K\$GUID$ LAUNCHONEXIT=\K\$GUID$ $LOGFILE$)", "",
       std::string(R"(A=\K\$GUID$ LAUNCHONEXIT=\K\)") + kGuid + " " + log, std::string(R"(\K\)") + kGuid},
      {"GUID without a launch-on-exit value", "A=$GUID$ $LOGFILE$", "", "A=$GUID$ " + log, ""},
      {"value without a GUID", R"(LAUNCHONEXIT=\K\Fixed $LOGFILE$)", "", R"(LAUNCHONEXIT=\K\Fixed )" + log,
       R"(\K\Fixed)"},
      {"quoted value keeps its quotes and blanks", R"(LAUNCHONEXIT="\Maker\Some Folder\$GUID$" X=1)", "",
       std::string(R"(LAUNCHONEXIT="\Maker\Some Folder\)") + kGuid + R"(" X=1 /L*v )" + log,
       std::string(R"("\Maker\Some Folder\)") + kGuid + "\""},
      {"value at the end", R"($LOGFILE$ LAUNCHONEXIT=\K\$GUID$)", "", log + R"( LAUNCHONEXIT=\K\)" + kGuid,
       std::string(R"(\K\)") + kGuid},
      {"stub path, first only", "S=$STUBPATH$ T=$STUBPATH$ $LOGFILE$", "/home/u/Ostrel Setup.run",
       "S=\"/home/u/Ostrel Setup.run\" T=$STUBPATH$ " + log, ""},
      {"empty stub path", "S=$STUBPATH$ $LOGFILE$", "", "S=\"\" " + log, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SetupCommandLine composed = ComposeSetupCommandLine(c.given, kLog, kGuid, c.stubPath);
    EXPECT_EQ(composed.commandLine, c.commandLine);
    EXPECT_EQ(composed.launchOnExitKey, c.launchOnExitKey);
  }
}

TEST(ComposeSetupCommandLine, OddPathsStayOneArgumentEach) {
  // A quote or a trailing backslash in a file name must not end the quoted
  // path early and hand setup arguments of the name's making.
  const std::string stub = R"(/home/u/a" /evil "b\)";
  const std::string logPath = R"(/tmp/x" Y="1)";
  const SetupCommandLine composed = ComposeSetupCommandLine("S=$STUBPATH$ $LOGFILE$ Z=1", logPath, kGuid, stub);
  const auto elements = app::SplitCommandLine("setup " + composed.commandLine);
  EXPECT_EQ(elements, (std::vector<std::string>{"setup", "S=" + stub, logPath, "Z=1"}));
}

TEST(ExtractLaunchOnExitValue, GivesTheValueAndWhereItStarts) {
  std::string value = "untouched";
  EXPECT_EQ(ExtractLaunchOnExitValue("/S A=1", value), -1);
  EXPECT_EQ(value, "untouched");
  EXPECT_EQ(ExtractLaunchOnExitValue("/S LAUNCHONEXIT=\\K\\V X=1", value), 16);
  EXPECT_EQ(value, "\\K\\V");
  EXPECT_EQ(ExtractLaunchOnExitValue("LAUNCHONEXIT=", value), 13);
  EXPECT_EQ(value, "");
}

// Setup started as we are: root, as CI runs, starts it directly.
class RunSetupAsRoot : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(geteuid(), 0u) << "these tests start setup directly, which needs root"; }
  SetupRequest Request() const {
    SetupRequest request;
    request.unzipFolder = scratch_ / "unzip";
    request.runGuid = kGuid;
    request.stubPath = "/home/u/stub";
    request.setupLogFolder = scratch_ / "logs";
    std::filesystem::create_directories(request.setupLogFolder);
    return request;
  }
  std::string Record() const { return scratch_ / "record"; }
  ScratchFolder scratch_;
};

TEST_F(RunSetupAsRoot, MapsEachExitOfSetup) {
  struct Case {
    const char* name;
    std::string tail;
    InstallResult result;
    const char* logged;
  };
  const Case cases[] = {
      {"success", "exit 0\n", InstallResult::kCompleted, "Install error: 0"},
      {"success, reboot required (3010)", "exit 194\n", InstallResult::kCompleted, "Install error: 194"},
      {"cancelled by the user (1602)", "exit 66\n", InstallResult::kCancelled, "Install error: 66"},
      {"failed (1603)", "exit 67\n", InstallResult::kFailed, "Install error: 67"},
      {"another installation runs (1618)", "exit 82\n", InstallResult::kAnotherInstallationRuns, "Install error: 82"},
      {"any other code", "exit 5\n", InstallResult::kOtherError, "Install error: 5"},
      {"the 127 of a setup started directly", "exit 127\n", InstallResult::kOtherError, "Install error: 127"},
      {"killed by a signal", "kill -KILL $$\n", InstallResult::kOtherError, "Install error: 137"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteSetupScript(scratch_ / "unzip", Record(), 0, c.tail);
    const auto run = RunSetupInChild(Request());
    ASSERT_FALSE(run.childFailed);
    EXPECT_EQ(run.result, c.result);
    EXPECT_NE(run.log.find(std::string("DEBUG] Install finished\r\n")), std::string::npos) << run.log;
    EXPECT_NE(run.log.find(std::string("DEBUG] ") + c.logged + "\r\n\r\n"), std::string::npos) << run.log;
  }
}

TEST_F(RunSetupAsRoot, StartsSetupFromItsFolderWithTheComposedArguments) {
  const std::string bin = scratch_ / "unzip/product/bin";
  WriteSetupScript(bin, Record(), 67);
  SetupRequest request = Request();
  request.commandLine = R"(/S "/D=C:\a b" LAUNCHONEXIT=\Maker\$GUID$\L S=$STUBPATH$ -C --)";
  const auto run = RunSetupInChild(request);
  ASSERT_FALSE(run.childFailed);
  EXPECT_EQ(run.result, InstallResult::kFailed);
  EXPECT_EQ(run.launchOnExitKey, std::string("\\Maker\\") + kGuid + "\\L");

  EXPECT_EQ(ReadTextFile(Record() + "/uid"), "0\n");
  EXPECT_EQ(ReadTextFile(Record() + "/cwd"), std::filesystem::canonical(bin).string() + "\n");
  const auto args = ReadLines(Record() + "/args");
  ASSERT_EQ(args.size(), 9u) << ReadTextFile(Record() + "/args");
  EXPECT_EQ(args[0], bin + "/setup.exe");
  EXPECT_EQ(args[1], "/S");
  EXPECT_EQ(args[2], R"(/D=C:\a b)");
  EXPECT_EQ(args[3], std::string("LAUNCHONEXIT=\\Maker\\") + kGuid + "\\L");
  EXPECT_EQ(args[4], "S=/home/u/stub");
  EXPECT_EQ(args[5], "-C");
  EXPECT_EQ(args[6], "--");
  EXPECT_EQ(args[7], "/L*v");

  // The log name is the UTC time of the run; the same path reaches setup,
  // the log line and the error report's list.
  const std::string logs = scratch_ / "logs";
  const std::regex logLine(".*DEBUG\\] Install : cmd line: " + bin + "/setup.exe (/S .* -- /L\\*v \"(" + logs +
                           "/log_\\d{14}\\.txt)\")\r");
  std::smatch match;
  const auto lines = SplitLines(run.log);
  ASSERT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
    return std::regex_match(line, match, logLine);
  })) << run.log;
  const std::string setupLog = match[2];
  EXPECT_EQ(args[8], setupLog);
  EXPECT_EQ(run.events, (std::vector<std::string>{"file " + setupLog, "file " + bin + "/log.txt.xml", "hide "}));
  EXPECT_EQ(run.log.find("Shell execute failed"), std::string::npos);
}

TEST_F(RunSetupAsRoot, PutsTheSetupLogBesideSetupWithoutALogFolder) {
  WriteSetupScript(scratch_ / "unzip", Record(), 0);
  SetupRequest request = Request();
  request.setupLogFolder.clear();
  const auto run = RunSetupInChild(request);
  ASSERT_FALSE(run.childFailed);
  EXPECT_EQ(run.result, InstallResult::kCompleted);
  ASSERT_EQ(run.events.size(), 3u);
  EXPECT_TRUE(std::regex_match(run.events[0], std::regex("file " + scratch_ / "unzip" + "/log_\\d{14}\\.txt")))
      << run.events[0];
}

TEST_F(RunSetupAsRoot, FailsWithoutStartingAnythingWhenSetupIsMissingOrCannotRun) {
  // No setup.exe at all: nothing is started or logged.
  std::filesystem::create_directories(scratch_ / "unzip/bin");
  testing_support::WriteTextFile(scratch_ / "unzip/bin/Setup.exe", "#!/bin/sh\nexit 0\n");
  auto run = RunSetupInChild(Request());
  ASSERT_FALSE(run.childFailed);
  EXPECT_EQ(run.result, InstallResult::kFailed);
  EXPECT_EQ(run.launchOnExitKey, "");
  EXPECT_TRUE(run.events.empty());
  EXPECT_EQ(run.log.find("Install"), std::string::npos) << run.log;

  // A setup.exe that is not a program: the start fails.
  testing_support::WriteTextFile(scratch_ / "unzip/bin/setup.exe", "not a program");
  chmod((scratch_ / "unzip/bin/setup.exe").c_str(), 0644);
  SetupRequest request = Request();
  request.commandLine = "LAUNCHONEXIT=\\K\\$GUID$";
  run = RunSetupInChild(request);
  ASSERT_FALSE(run.childFailed);
  EXPECT_EQ(run.result, InstallResult::kFailed);
  EXPECT_EQ(run.launchOnExitKey, std::string("\\K\\") + kGuid);
  EXPECT_TRUE(run.events.empty());
  EXPECT_NE(run.log.find("DEBUG] Shell execute failed, setup cmd line: " + scratch_ / "unzip/bin/setup.exe" +
                         " LAUNCHONEXIT=\\K\\" + kGuid + " /L*v \""),
            std::string::npos)
      << run.log;
  EXPECT_EQ(run.log.find("Install finished"), std::string::npos);
}

}  // namespace
}  // namespace ostrel
