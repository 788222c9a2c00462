/*
 * Checks the setup runner from the text of the command line to the outcome of a real run. The
 * first tests call the composing and extracting functions directly, with paths that need not
 * exist. The RunSetupAsRoot tests write a shell script named setup.exe into a staging folder, pack
 * it, and let a forked child run RunSetup on the package. They then compare the reported result,
 * events and log with what the script recorded about itself. The staging tree must be complete
 * before the request is made, since making the request packs the tree and takes its digest.
 */
#include "product/setup_runner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <regex>

#include "app/command_line.h"
#include "product/setup_run.h"
#include "rootside/root_setup.h"
#include "support/scratch_folder.h"

namespace product {
namespace {

using pagecodes::InstallResult;
using product_tests::ReadLines;
using product_tests::PackSetupPackage;
using product_tests::RunSetupInChild;
using product_tests::WriteSetupScript;
using testing_support::ReadTextFile;
using testing_support::ScratchFolder;

constexpr char kLog[] = "/var/cache/u/Ostrel_log/log_20160831231847.txt";
constexpr char kGuid[] = "{0F0E0D0C-0B0A-4908-8706-050403020100}";

// The log and stub paths go in quoted, and just the first placeholder of each kind is filled. A
// line without $LOGFILE$ gets the log option at its end: "/S A=1" becomes /S A=1 /L*v "<log>".
// $GUID$ is filled only inside the LAUNCHONEXIT value, and that filled value is also returned as
// the key.
TEST(ComposeSetupCommandLine, FillsThePlaceholdersAsTheSetupExpects) {
  struct Case {
    const char* name;
    std::string given;
    std::string stubPath;
    std::string commandLine;
    std::string launchOnExitKey;
  };
  const std::string log = std::string("\"") + kLog + "\"";
  // The row with the value's text earlier on the line rules out a plain search and replace:
  // "A=\K\$GUID$" must stay although it equals the value. A quoted value comes back with its
  // quotes, so whoever uses the key has to expect them.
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
  // Taken as plain text between quotes, this name would end at its own quote and leave Y= behind
  // as something setup could read.
  const std::string logPath = R"(/tmp/x" Y="1)";
  const SetupCommandLine composed = ComposeSetupCommandLine("S=$STUBPATH$ $LOGFILE$ Z=1", logPath, kGuid, stub);
  // Splitting the line again is the real check: each path must come back whole, whatever escaping
  // was used. The word in front takes the program's place.
  const auto elements = app::SplitCommandLine("setup " + composed.commandLine);
  EXPECT_EQ(elements, (std::vector<std::string>{"setup", "S=" + stub, logPath, "Z=1"}));
}

// The result is the offset of the value, not of its name: "/S " has 3 characters and
// "LAUNCHONEXIT=" 13, so the value starts at 16. It ends at the blank before X=1.
TEST(ExtractLaunchOnExitValue, GivesTheValueAndWhereItStarts) {
  std::string value = "untouched";
  // Without the name the result is -1 and the caller's string is left as it was.
  EXPECT_EQ(ExtractLaunchOnExitValue("/S A=1", value), -1);
  EXPECT_EQ(value, "untouched");
  EXPECT_EQ(ExtractLaunchOnExitValue("/S LAUNCHONEXIT=\\K\\V X=1", value), 16);
  EXPECT_EQ(value, "\\K\\V");
  // A name with nothing behind it counts as found. The string still holds "\K\V" from the call
  // before, so the empty result shows that it is overwritten.
  EXPECT_EQ(ExtractLaunchOnExitValue("LAUNCHONEXIT=", value), 13);
  EXPECT_EQ(value, "");
}

// Setup started as we are: root, as CI runs, starts the root side directly,
// which verifies, unpacks and runs the package just as after pkexec.
class RunSetupAsRoot : public testing::Test {
 protected:
  // A fatal failure here keeps the test's body from running, so an ordinary account gets a failed
  // test and not a start through pkexec.
  void SetUp() override { ASSERT_EQ(geteuid(), 0u) << "these tests start setup directly, which needs root"; }
  // A request for the package made of the tree in Staging().
  SetupRequest Request() const {
    SetupRequest request;
    // Packs the tree as it is now and stores the digest of the result. A change in Staging() after
    // this has no effect on the request unless it is packed again.
    PackSetupPackage(request, Staging(), scratch_ / "package.zip");
    request.runGuid = kGuid;
    // Used as text for $STUBPATH$; the program that is started for the root side is set by
    // PackSetupPackage.
    request.stubPath = "/home/u/stub";
    request.setupLogFolder = scratch_ / "logs";
    std::filesystem::create_directories(request.setupLogFolder);
    return request;
  }
  std::string Staging() const { return scratch_ / "staging"; }
  std::string Record() const { return scratch_ / "record"; }
  ScratchFolder scratch_;
};

// The folder the root side ran setup from, by the record's cwd: gone once
// the run has ended.
std::string RootRunFolder(const std::string& setupFolder) {
  // For example, "<base>/run-Ab12Cd/unpacked/product/bin" gives "<base>/run-Ab12Cd". A path
  // without that part comes back whole.
  const std::string unpacked = "/unpacked";
  return setupFolder.substr(0, setupFolder.find(unpacked));
}

TEST_F(RunSetupAsRoot, MapsEachExitOfSetup) {
  struct Case {
    const char* name;
    std::string tail;
    InstallResult result;
    const char* logged;
  };
  // An exit status keeps just the low 8 bits of an installer code: 3010 - 11 * 256 = 194, 1602 - 6
  // * 256 = 66, 1603 gives 67 and 1618 gives 82. A process killed by a signal is reported as 128
  // plus its number, so SIGKILL gives 137.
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
    // The status 0 is not used here, since a tail that is given replaces the script's own exit
    // line.
    WriteSetupScript(Staging(), Record(), 0, c.tail);
    // Request() is called anew for each case, after the script is written, so the package holds
    // this case's setup.exe.
    const auto run = RunSetupInChild(Request());
    ASSERT_FALSE(run.childFailed);
    EXPECT_EQ(run.result, c.result);
    EXPECT_NE(run.log.find(std::string("DEBUG] Install finished\r\n")), std::string::npos) << run.log;
    // The line ends are part of the match: without them "Install error: 5" would also be found in
    // a longer number.
    EXPECT_NE(run.log.find(std::string("DEBUG] ") + c.logged + "\r\n\r\n"), std::string::npos) << run.log;
  }
}

TEST_F(RunSetupAsRoot, StartsSetupFromTheRootSidesFolderWithTheComposedArguments) {
  // setup writes its log where it is told and its XML log beside itself.
  WriteSetupScript(Staging() + "/product/bin", Record(), 67,
                   "printf 'setup log\\n' > \"$8\"\nprintf '<xml/>' > log.txt.xml\nexit 67\n");
  // The script above relies on the arguments counted below: the log's path is the eighth, so it
  // writes to "$8".
  SetupRequest request = Request();
  // "-C" and "--" look like options of a program on the way to setup and must reach setup as they
  // are. There is no $LOGFILE$, so the log option and its path come last.
  request.commandLine = R"(/S "/D=C:\a b" LAUNCHONEXIT=\Maker\$GUID$\L S=$STUBPATH$ -C --)";
  const auto run = RunSetupInChild(request);
  ASSERT_FALSE(run.childFailed);
  EXPECT_EQ(run.result, InstallResult::kFailed);
  EXPECT_EQ(run.launchOnExitKey, std::string("\\Maker\\") + kGuid + "\\L");

  EXPECT_EQ(ReadTextFile(Record() + "/uid"), "0\n");
  const std::string bin = ReadLines(Record() + "/cwd").at(0);
  const std::string runFolder = RootRunFolder(bin);
  EXPECT_TRUE(std::regex_match(runFolder, std::regex(rootside::RootWorkBase() + "/run-[A-Za-z0-9]{6}"))) << bin;
  // setup.exe lies two folders deep in the package, and setup is started in the folder that holds
  // it, not at the top of the unpacked tree.
  EXPECT_EQ(bin, runFolder + "/unpacked/product/bin");
  const auto args = ReadLines(Record() + "/args");
  // Eight arguments and $0, which the script records first.
  ASSERT_EQ(args.size(), 9u) << ReadTextFile(Record() + "/args");
  EXPECT_EQ(args[0], bin + "/setup.exe");
  EXPECT_EQ(args[1], "/S");
  EXPECT_EQ(args[2], R"(/D=C:\a b)");
  EXPECT_EQ(args[3], std::string("LAUNCHONEXIT=\\Maker\\") + kGuid + "\\L");
  EXPECT_EQ(args[4], "S=/home/u/stub");
  EXPECT_EQ(args[5], "-C");
  EXPECT_EQ(args[6], "--");
  EXPECT_EQ(args[7], "/L*v");
  // setup's log lies in the root side's folder, named by the UTC time.
  EXPECT_TRUE(std::regex_match(args[8], std::regex(runFolder + "/log/log_\\d{14}\\.txt"))) << args[8];
  EXPECT_NE(run.log.find("DEBUG] Install : cmd line: " + bin + "/setup.exe /S /D=C:\\a b"), std::string::npos)
      << run.log;
  EXPECT_NE(run.log.find("DEBUG] Root side: the package's copy has the verified SHA-256 " +
                         rootside::FormatSha256(*request.packageSha256)),
            std::string::npos)
      << run.log;
  // The folder goes with the run.
  EXPECT_FALSE(std::filesystem::exists(runFolder));

  // The user's copies of both logs, in the log folder, are what the error
  // report lists.
  ASSERT_EQ(run.events.size(), 3u);
  // The time in the name is not known beforehand, so the group captures the file name for finding
  // the copy below.
  const std::regex copyEvent("file " + scratch_ / "logs" + "/(log_\\d{14}\\.txt)");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(run.events[0], match, copyEvent)) << run.events[0];
  const std::string copy = scratch_ / ("logs/" + match[1].str());
  // The ending is added to the whole name of the copy, so the XML log is called
  // "log_<time>.txt.log.txt.xml".
  EXPECT_EQ(run.events[1], "file " + copy + ".log.txt.xml");
  EXPECT_EQ(run.events[2], "hide ");
  EXPECT_EQ(ReadTextFile(copy), "setup log\n");
  EXPECT_EQ(ReadTextFile(copy + ".log.txt.xml"), "<xml/>");
  struct stat st{};
  // lstat does not follow a link, so the check below would notice one standing in place of the
  // file.
  ASSERT_EQ(lstat(copy.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // The copy is readable and writable for its owner alone; the mask also takes in the set-user-ID,
  // set-group-ID and sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // kFailed is also the result of a setup that could not be started. This tells the two apart:
  // here setup ran and ended with 67 itself.
  EXPECT_EQ(run.log.find("Shell execute failed"), std::string::npos);
}

TEST_F(RunSetupAsRoot, WithoutALogFolderNoCopyIsKept) {
  WriteSetupScript(Staging(), Record(), 0);
  SetupRequest request = Request();
  // An empty folder means that no copies are wanted. Setup still runs and the window is still
  // hidden, but no log file is reported.
  request.setupLogFolder.clear();
  const auto run = RunSetupInChild(request);
  ASSERT_FALSE(run.childFailed);
  EXPECT_EQ(run.result, InstallResult::kCompleted);
  EXPECT_EQ(run.events, (std::vector<std::string>{"hide "}));
}

TEST_F(RunSetupAsRoot, FailsWithoutStartingSetupWhenThePackageCannotBeTrustedOrHoldsNone) {
  struct Case {
    const char* name;
    // Applied to a finished request, so it can make the package and the digest disagree, or pack a
    // different tree.
    std::function<void(SetupRequest&)> change;
    const char* logged;
  };
  const Case cases[] = {
      {"no digest: the download did not verify the package", [](SetupRequest& r) { r.packageSha256.reset(); },
       "DEBUG] Install: there is no verified package; setup is not started"},
      {"the package replaced after the download verified it",
       [](SetupRequest& r) {
         // The request keeps the digest of the shorter file, so the two no longer match.
         testing_support::WriteTextFile(r.packagePath, ReadTextFile(r.packagePath) + "appended");
       },
       "DEBUG] Root side: the package's SHA-256 is "},
      {"the package path a link to the verified package",
       [this](SetupRequest& r) {
         // The link leads to the very same bytes, whose digest would match. The refusal is
         // therefore about the link itself.
         std::filesystem::rename(r.packagePath, scratch_ / "moved.zip");
         std::filesystem::create_symlink(scratch_ / "moved.zip", r.packagePath);
       },
       "does not open without following links: Too many levels of symbolic links; setup is not started"},
      {"no setup.exe in the package",
       [this](SetupRequest& r) {
         // The program that is left differs in case, so the search must tell "Setup.exe" from
         // "setup.exe". Packing again keeps the digest right, and the missing program is the sole
         // reason to fail.
         std::filesystem::remove(Staging() + "/setup.exe");
         testing_support::WriteTextFile(Staging() + "/bin/Setup.exe", "#!/bin/sh\nexit 0\n");
         PackSetupPackage(r, Staging(), scratch_ / "package.zip");
       },
       "DEBUG] Root side: the verified package holds no setup.exe; setup is not started"},
      {"a setup.exe that is not a program",
       [this](SetupRequest& r) {
         testing_support::WriteTextFile(Staging() + "/setup.exe", "not a program");
         // Writing over the script keeps its executable mode, so it has to be taken away. The
         // package carries the mode along, which leads to "Permission denied".
         chmod((Staging() + "/setup.exe").c_str(), 0644);
         PackSetupPackage(r, Staging(), scratch_ / "package.zip");
       },
       "/unpacked/setup.exe does not start: Permission denied; setup is not started"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases change the tree and the package, so each starts from nothing. An old record would
    // make the check that setup did not run fail. Removing a path that does not exist is no error.
    std::filesystem::remove_all(Staging());
    std::filesystem::remove_all(Record());
    std::filesystem::remove(scratch_ / "package.zip");
    std::filesystem::remove(scratch_ / "moved.zip");
    WriteSetupScript(Staging(), Record(), 0);
    std::filesystem::create_directories(Staging() + "/bin");
    SetupRequest request = Request();
    request.commandLine = "LAUNCHONEXIT=\\K\\$GUID$";
    c.change(request);
    const auto run = RunSetupInChild(request);
    ASSERT_FALSE(run.childFailed);
    EXPECT_EQ(run.result, InstallResult::kFailed);
    // The key is reported even though setup did not start, since it comes from composing the
    // command line.
    EXPECT_EQ(run.launchOnExitKey, std::string("\\K\\") + kGuid);
    // Not even a hide event: the window stays when setup is not started.
    EXPECT_TRUE(run.events.empty());
    EXPECT_FALSE(std::filesystem::exists(Record() + "/uid")) << "setup ran";
    EXPECT_NE(run.log.find(c.logged), std::string::npos) << run.log;
    // The slot's text stands where a setup that is started gets the path of its log.
    EXPECT_NE(run.log.find("DEBUG] Shell execute failed, setup cmd line: setup.exe LAUNCHONEXIT=\\K\\" +
                           std::string(kGuid) + " /L*v \"" + rootside::kSetupLogSlot + "\"\r\n"),
              std::string::npos)
        << run.log;
    EXPECT_EQ(run.log.find("Install finished"), std::string::npos);
  }
}

}  // namespace
}  // namespace product
