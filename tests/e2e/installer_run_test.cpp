// The installer's whole run under an X server and a window manager of the
// test's own, with page sets of the tests' own packed into copies of
// build/stub: the window, a second start, closing during a download, the
// log's order, a copy stripped before or after packing, and the start on a
// Wayland-only desktop.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e/installer_desktop.h"
#include "e2e/installer_process.h"
#include "e2e/x11_probe.h"
#include "support/run_command.h"
#include "support/scratch_folder.h"
#include "support/stub_server_process.h"

namespace {

namespace fs = std::filesystem;
using testing_support::InstallerProcess;
using testing_support::PageRunning;
using testing_support::ReadTextFile;
using testing_support::ScratchFolder;
using testing_support::X11Probe;

// Sizes the window and puts window.external's answer into the title, which
// the test reads from the X server.
constexpr char kReadyPage[] = R"html(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>loading</title><script>
function start() {
  window.external.setWindowSize(320, 200);
  document.title = "ready " + window.external.getProperty("osbits");
}
</script></head><body onload="start()">ready</body></html>
)html";

class InstallerWindowTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { desktop_ = new testing_support::InstallerDesktop; }
  static void TearDownTestSuite() { delete desktop_; }

  void SetUp() override {
    const std::string problem = desktop_->Problem();
    ASSERT_TRUE(problem.empty()) << problem;
    fs::create_directories(home_);
  }

  // A copy of the program in bin/ that carries these pages.
  std::string Program(const std::vector<std::pair<std::string, std::string>>& pages, const std::string& name = "stub") {
    fs::create_directories(scratch_ / "bin");
    const std::string program = scratch_ / ("bin/" + name);
    EXPECT_TRUE(testing_support::PackProgram(STUB_PATH, scratch_ / ("pages-" + name), pages, program));
    return program;
  }

  // The launcher's environment: its own TMPDIR, the home and the log copy.
  std::vector<std::string> Environment(const std::string& tmpdir, const std::string& keptLog) {
    fs::create_directories(tmpdir);
    return {"TMPDIR=" + tmpdir,
            "STUB_KEEP_LOG=" + keptLog,
            "HOME=" + home_,
            "XDG_CACHE_HOME=" + home_ + "/.cache",
            "XDG_CONFIG_HOME=" + home_ + "/.config",
            "WAYLAND_DISPLAY="};
  }

  static bool Empty(const std::string& folder) { return fs::exists(folder) && fs::is_empty(folder); }

  static testing_support::InstallerDesktop* desktop_;
  ScratchFolder scratch_;
  const std::string home_ = scratch_ / "home";
  X11Probe x11_;
};

testing_support::InstallerDesktop* InstallerWindowTest::desktop_ = nullptr;

TEST_F(InstallerWindowTest, ASecondStartRestoresTheFirstsMinimisedWindowAndEnds) {
  const std::string program = Program({{"Load.html", kReadyPage}});
  const std::string firstTmp = scratch_ / "tmp1", secondTmp = scratch_ / "tmp2";
  const std::string firstLog = scratch_ / "first.log", secondLog = scratch_ / "second.log";
  InstallerProcess first({program}, Environment(firstTmp, firstLog));
  Window window = None;
  ASSERT_TRUE(x11_.WaitUntil([&] {
    window = x11_.FindManagedWindow(STUB_WINDOW_CLASS);
    return window != None && x11_.Title(window).rfind("ready ", 0) == 0;
  })) << "the first instance's window did not show its page";
  x11_.Iconify(window);
  ASSERT_TRUE(x11_.WaitUntil([&] { return x11_.IsIconic(window); }));

  InstallerProcess second({program}, Environment(secondTmp, secondLog));
  EXPECT_EQ(second.WaitForExit(), 0);
  // The first instance answers once it has asked for its window back; the
  // window manager then restores and activates it.
  EXPECT_TRUE(x11_.WaitUntil([&] { return !x11_.IsIconic(window) && x11_.ActiveWindow() == window; }))
      << "iconic " << x11_.IsIconic(window) << ", active 0x" << std::hex << x11_.ActiveWindow();
  EXPECT_TRUE(Empty(secondTmp)) << "the second launcher left its copy behind";
  EXPECT_FALSE(fs::exists(secondLog)) << "the second instance built a logger";
  EXPECT_EQ(x11_.FindManagedWindow(STUB_WINDOW_CLASS), window) << "only the first instance has a window";

  x11_.Close(window);
  EXPECT_EQ(first.WaitForExit(), 0);
  EXPECT_TRUE(Empty(firstTmp)) << "the first launcher left its copy behind";
  EXPECT_NE(ReadTextFile(firstLog).find("DEBUG] QKWindowSize: 320\r\n"), std::string::npos) << ReadTextFile(firstLog);
}

// The process of `parent` that it started, read from /proc; 0 without one.
pid_t ChildOf(pid_t parent) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream status(entry.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("PPid:", 0) == 0 && std::stoi(line.substr(5)) == parent) return std::stoi(name);
    }
  }
  return 0;
}

// What a person sees of the product, each from the build's settings: the
// private copy in process lists under the program's own file name (its
// argv[0] and its kernel name), the window's WM_CLASS (the file name, then
// STUB_WINDOW_CLASS), and a desktop launcher that shows the build's icon,
// which goes with the launcher. The log's command line still has the
// copy's empty program name.
TEST_F(InstallerWindowTest, TheProductIsShownByTheNamesItWasBuiltWith) {
  const std::string fileName = "kestrel-notes-setup";
  const std::string script =
      "window.external.setWindowSize(320, 200);\n"
      "window.external.manageShortcut('Continue Kestrel.lnk', true);\n"
      "document.title = 'named';\n"
      "document.addEventListener('keydown', function (e) {\n"
      "  if (e.key !== 'Enter') return;\n"
      "  window.external.manageShortcut('Continue Kestrel.lnk', false);\n"
      "  window.external.closeWindow();\n"
      "});";
  const std::string program = Program({{"Load.html", PageRunning(script)}}, fileName);
  const std::string tmp = scratch_ / "tmp", keptLog = scratch_ / "kept.log";
  const fs::path desktop = fs::path(home_) / "Desktop", data = fs::path(home_) / "data";
  fs::create_directories(desktop);
  std::vector<std::string> environment = Environment(tmp, keptLog);
  environment.push_back("XDG_DATA_HOME=" + data.string());
  InstallerProcess installer({program}, environment);
  const Window window = x11_.WaitForWindowTitled(STUB_WINDOW_CLASS, "named");
  ASSERT_NE(window, None) << "no window of class " STUB_WINDOW_CLASS;

  const pid_t copy = ChildOf(installer.pid());
  ASSERT_GT(copy, 0) << "no private copy under the launcher";
  const std::string commandLine = ReadTextFile("/proc/" + std::to_string(copy) + "/cmdline");
  EXPECT_EQ(commandLine.substr(0, commandLine.find('\0')), fileName) << "the copy's argv[0]";
  // The kernel keeps 15 bytes of a name.
  EXPECT_EQ(ReadTextFile("/proc/" + std::to_string(copy) + "/comm"), fileName.substr(0, 15) + "\n");
  EXPECT_EQ(x11_.FindManagedWindowNamed(fileName.c_str()), window) << "WM_CLASS instance";

  const fs::path launcher = desktop / "Continue Kestrel.desktop";
  const std::string icon = (data / "icons/hicolor").string() + "/" + std::to_string(STUB_LAUNCHER_ICON_SIZE) + "x" +
                           std::to_string(STUB_LAUNCHER_ICON_SIZE) + "/apps/" STUB_LAUNCHER_ICON_NAME ".png";
  const std::string entry = ReadTextFile(launcher);
  EXPECT_NE(entry.find("\nIcon=" STUB_LAUNCHER_ICON_NAME "\n"), std::string::npos) << entry;
  EXPECT_EQ(ReadTextFile(icon), ReadTextFile(STUB_LAUNCHER_ICON)) << icon;

  x11_.Activate(window);
  ASSERT_TRUE(x11_.WaitUntil([&] { return x11_.ActiveWindow() == window; }));
  x11_.PressReturn();
  EXPECT_EQ(installer.WaitForExit(), 0);
  EXPECT_FALSE(fs::exists(launcher));
  EXPECT_FALSE(fs::exists(icon));
  const std::string log = ReadTextFile(keptLog);
  EXPECT_NE(log.find("DEBUG] Command line: \"\" run=1 shortcut=\"" + program + "\"\r\n"), std::string::npos) << log;
}

// The window closed by the user while the package still arrives: the
// workers are stopped and joined, and nothing stays in TMPDIR.
TEST_F(InstallerWindowTest, ClosingTheWindowDuringADownloadEndsTheRunAndLeavesNothing) {
  ScratchFolder served;
  std::ofstream(served / "package.zip", std::ios::binary) << std::string(8 << 20, 'p');
  const auto meta = sys::SpawnAndWait(STUBTOOL_PATH, {"stubtool", "meta", served / "package.zip"});
  ASSERT_TRUE(testing_support::ExitedWithZero(meta));
  testing_support::StubServerOptions options;
  options.root = served.path();
  options.faults = {"/package.zip,rate=16384"};
  testing_support::StubServerProcess server(options);
  const std::string script =
      "window.external.setWindowSize(320, 200);\n"
      "window.external.download('" +
      server.Url("/package.zip") +
      "', function (code) { document.title = 'done ' + code; });\n"
      "var poll = setInterval(function () {\n"
      "  if (Number(window.external.getProperty('downloadCurrent')) > 0) {\n"
      "    document.title = 'downloading'; clearInterval(poll);\n"
      "  }\n"
      "}, 50);";
  const std::string program = Program({{"Load.html", PageRunning(script)}});
  const std::string tmp = scratch_ / "tmp", keptLog = scratch_ / "kept.log";
  InstallerProcess installer({program}, Environment(tmp, keptLog));
  const Window window = x11_.WaitForWindowTitled(STUB_WINDOW_CLASS, "downloading");
  ASSERT_NE(window, None) << "the download did not start";

  x11_.Close(window);
  EXPECT_EQ(installer.WaitForExit(), 0) << "the run did not end after its window closed";
  EXPECT_TRUE(Empty(tmp)) << "left behind in " << tmp;
  // The package was cut off, not served whole.
  std::vector<testing_support::ServedRequest> package;
  for (const auto& request : server.WaitForServedRequests(2))
    if (request.target == "/package.zip") package.push_back(request);
  ASSERT_EQ(package.size(), 1u);
  EXPECT_NE(package[0].end, "complete");
  EXPECT_LT(package[0].bytes, 8 << 20);
}

// Every path below `folder`, relative to it: what the runs have put there.
std::set<std::string> Tree(const std::string& folder) {
  std::set<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    paths.insert(fs::relative(entry.path(), folder).string());
  return paths;
}

// The page that kReadyPage shows once window.external has answered.
Window AwaitReadyWindow(X11Probe& x11) {
  Window window = None;
  const bool ready = x11.WaitUntil([&] {
    window = x11.FindManagedWindow(STUB_WINDOW_CLASS);
    return window != None && x11.Title(window).rfind("ready ", 0) == 0;
  });
  return ready ? window : None;
}

bool AwaitNoWindow(X11Probe& x11) {
  return x11.WaitUntil([&] { return x11.FindManagedWindow(STUB_WINDOW_CLASS) == None; });
}

// The copy ended by a kill, or by a crash (the crash filter's own end: the
// dump's helper, then the exit): the launcher, its run folder's last
// holder, still removes everything the run put in TMPDIR.
TEST_F(InstallerWindowTest, ACopyKilledOrCrashedLeavesNothingInTmpdir) {
  const std::string program = Program({{"Load.html", kReadyPage}});
  for (const int signal : {SIGKILL, SIGSEGV}) {
    SCOPED_TRACE(strsignal(signal));
    const std::string tmp = scratch_ / "tmp", keptLog = scratch_ / "kept.log";
    InstallerProcess installer({program}, Environment(tmp, keptLog));
    ASSERT_NE(AwaitReadyWindow(x11_), None);
    const pid_t copy = testing_support::CopyOf(installer.pid());
    ASSERT_GT(copy, 0);
    EXPECT_GE(Tree(tmp).size(), 6u) << "the run folder, the copy and the copy's four folders";
    ASSERT_EQ(kill(copy, signal), 0);
    EXPECT_EQ(installer.WaitForExit(), 0);
    EXPECT_TRUE(Empty(tmp)) << "left behind in " << tmp;
    ASSERT_TRUE(AwaitNoWindow(x11_));
  }
}

// A power cut, as far as the run can tell: launcher and copy killed at
// once, so neither removes anything. The next start clears what that run
// left, and leaves nothing itself.
TEST_F(InstallerWindowTest, WhatAWholeRunKilledLeftIsClearedByTheNextStart) {
  const std::string program = Program({{"Load.html", kReadyPage}});
  const std::string tmp = scratch_ / "tmp", keptLog = scratch_ / "kept.log";
  {
    InstallerProcess killed({program}, Environment(tmp, keptLog));
    ASSERT_NE(AwaitReadyWindow(x11_), None);
  }  // SIGKILL to the whole process group
  ASSERT_TRUE(AwaitNoWindow(x11_));
  const std::set<std::string> left = Tree(tmp);
  const std::string leftFolder = *left.begin();
  EXPECT_TRUE(left.count(leftFolder + "/stub")) << "the killed run's copy of the program";

  InstallerProcess next({program}, Environment(tmp, keptLog));
  const Window window = AwaitReadyWindow(x11_);
  ASSERT_NE(window, None);
  const std::set<std::string> during = Tree(tmp);
  EXPECT_EQ(during.count(leftFolder), 0u) << "the killed run's folder is still there";
  EXPECT_EQ(during.size(), left.size()) << "the next run makes the same folders";
  x11_.Close(window);
  EXPECT_EQ(next.WaitForExit(), 0);
  EXPECT_TRUE(Empty(tmp)) << "left behind in " << tmp;
}

// Another start while a run goes on (a second instance, which ends at once)
// clears a run folder that nobody holds any more, never the live run's.
TEST_F(InstallerWindowTest, AnotherStartLeavesALiveRunsFoldersAlone) {
  const std::string program = Program({{"Load.html", kReadyPage}});
  const std::string tmp = scratch_ / "tmp", firstLog = scratch_ / "first.log";
  InstallerProcess first({program}, Environment(tmp, firstLog));
  const Window window = AwaitReadyWindow(x11_);
  ASSERT_NE(window, None);
  const std::set<std::string> live = Tree(tmp);
  // What a run killed as a whole leaves: its folder with the copy and a log.
  const std::string gone = tmp + "/stub-run-1";
  fs::create_directories(gone + "/2");
  ASSERT_EQ(chmod(gone.c_str(), 0700), 0);
  testing_support::WriteTextFile(gone + "/stub", "copy");
  testing_support::WriteTextFile(gone + "/2/installer_log_20260101000000.txt", "log");

  InstallerProcess second({program}, Environment(tmp, scratch_ / "second.log"));
  EXPECT_EQ(second.WaitForExit(), 0);
  EXPECT_FALSE(fs::exists(gone)) << "the other start cleared nothing";
  EXPECT_EQ(Tree(tmp), live);

  x11_.Close(window);
  EXPECT_EQ(first.WaitForExit(), 0);
  EXPECT_TRUE(Empty(tmp)) << "left behind in " << tmp;
  EXPECT_NE(ReadTextFile(firstLog).find("DEBUG] QKWindowSize: 320\r\n"), std::string::npos);
}

// Lines of the support log, without their time and level prefix.
std::vector<std::string> Messages(const std::string& log) {
  std::vector<std::string> messages;
  static const std::regex kLine(R"(\[\d{8} \d\d:\d\d:\d\d [ \d]{3} [A-Z]+\] ([^\r]*)\r\n)");
  for (auto it = std::sregex_iterator(log.begin(), log.end(), kLine); it != std::sregex_iterator(); ++it)
    messages.push_back((*it)[1]);
  return messages;
}

std::size_t IndexOf(const std::vector<std::string>& messages, const std::string& prefix) {
  for (std::size_t k = 0; k < messages.size(); ++k)
    if (messages[k].rfind(prefix, 0) == 0) return k;
  return messages.size();
}

// The log follows the run: the page set, the language, the context, the
// page's own calls, and after an error the properties, each followed by an
// empty line, as the last lines of the file.
TEST_F(InstallerWindowTest, TheLogFollowsTheRunsOrder) {
  struct Case {
    const char* name;
    const char* script;
    bool propertyLines;
  };
  const Case cases[] = {
      {"ended in error", "window.external.setInstallStatus(2); window.external.closeWindow();", true},
      {"cancelled", "window.external.setInstallStatus(0); window.external.closeWindow();", false},
      {"no status set", "window.external.closeWindow();", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string program = Program({{"Load.html", PageRunning(c.script)},
                                         {"js/installparams.js", "var params = {\"LANG\": [\"de\", \"en\"]};\n"}});
    const std::string tmp = scratch_ / "tmp", keptLog = scratch_ / "kept.log";
    fs::remove(keptLog);
    InstallerProcess installer({program}, Environment(tmp, keptLog));
    ASSERT_EQ(installer.WaitForExit(), 0);
    EXPECT_TRUE(Empty(tmp));
    const std::string log = ReadTextFile(keptLog);
    const std::vector<std::string> messages = Messages(log);
    const std::vector<std::string> order = {"Load Resource from pe.",       "Load Resource from pe finished.",
                                            "Web page module written: ",    "Page set language: de",
                                            "Page set language: en",        "Command line: ",
                                            "Analytics: no reporting host", "QKClose"};
    for (std::size_t k = 0; k + 1 < order.size(); ++k) {
      EXPECT_LT(IndexOf(messages, order[k]), IndexOf(messages, order[k + 1]))
          << order[k] << " before " << order[k + 1] << "\n"
          << log;
    }
    const std::size_t close = IndexOf(messages, "QKClose");
    if (c.propertyLines) {
      // Every property once more after the window closed, and nothing after them.
      const std::string tail = log.substr(log.find("QKClose\r\n") + 9);
      EXPECT_TRUE(std::regex_match(tail, std::regex(R"((\[[^\]]+ DEBUG\] Property [^:\r]+: [^\r]*\r\n\r\n)+)")))
          << tail;
      EXPECT_NE(tail.find("] Property osbits: "), std::string::npos);
      EXPECT_NE(tail.find("] Property lang: de\r\n\r\n"), std::string::npos);
    } else {
      EXPECT_EQ(close + 1, messages.size()) << "lines after the window closed:\n" << log;
    }
  }
}

// The order a release takes, stripped first and packed after: the program
// pack takes without --keep-symbols runs its pages as build/stub does.
TEST_F(InstallerWindowTest, AnInstallerStrippedBeforePackingShowsItsPages) {
  const std::string stripped = scratch_ / "stripped", program = scratch_ / "bin/stub";
  ASSERT_TRUE(testing_support::ExitedWithZero(
      sys::SpawnAndWait("/usr/bin/objcopy", {"objcopy", "--strip-all", STUB_PATH, stripped})));
  fs::create_directories(scratch_ / "pages-release");
  testing_support::WriteTextFile(scratch_ / "pages-release/Load.html", kReadyPage);
  fs::create_directories(scratch_ / "bin");
  ASSERT_TRUE(testing_support::ExitedWithZero(
      sys::SpawnAndWait(STUBTOOL_PATH, {"stubtool", "pack", stripped, scratch_ / "pages-release", program})));
  const std::string tmp = scratch_ / "tmp", keptLog = scratch_ / "kept.log";
  InstallerProcess installer({program}, Environment(tmp, keptLog));
  const Window window = AwaitReadyWindow(x11_);
  ASSERT_NE(window, None) << "the stripped installer did not show its page";
  x11_.Close(window);
  EXPECT_EQ(installer.WaitForExit(), 0);
  EXPECT_TRUE(Empty(tmp)) << "left behind in " << tmp;
  EXPECT_NE(ReadTextFile(keptLog).find("DEBUG] QKWindowSize: 320\r\n"), std::string::npos) << ReadTextFile(keptLog);
}

// A copy stripped after it was packed has lost its page set. On a display
// it says it is damaged in a message box of its own that stays until the
// user answers it (here with Return); without one it says the same on
// standard error and ends. Either way the run ends in error, which the log's
// closing list of properties shows.
TEST_F(InstallerWindowTest, AnInstallerStrippedAfterPackingSaysItIsDamaged) {
  const std::string program = Program({{"Load.html", kReadyPage}});
  ASSERT_TRUE(testing_support::ExitedWithZero(sys::SpawnAndWait("/usr/bin/strip", {"strip", program})));
  const std::string tmp = scratch_ / "tmp", keptLog = scratch_ / "kept.log";
  {
    InstallerProcess installer({program}, Environment(tmp, keptLog));
    const Window box = x11_.WaitForWindowTitled(STUB_WINDOW_CLASS, "Damaged installer");
    ASSERT_NE(box, None) << "no message box";
    EXPECT_TRUE(x11_.IsShown(box));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(x11_.IsShown(box)) << "the box went away by itself";
    x11_.Activate(box);
    ASSERT_TRUE(x11_.WaitUntil([&] { return x11_.ActiveWindow() == box; }));
    x11_.PressReturn();
    EXPECT_EQ(installer.WaitForExit(), 0);
    EXPECT_TRUE(Empty(tmp)) << "left behind in " << tmp;
    const std::string log = ReadTextFile(keptLog);
    const std::size_t failed = log.find("ERROR] Load Resource from pe failed.\r\n");
    const std::size_t told = log.find("ERROR] The page set is missing; the user is told so in a message box.\r\n");
    EXPECT_NE(failed, std::string::npos) << log;
    EXPECT_NE(told, std::string::npos) << log;
    EXPECT_NE(log.find("] Property osbits: ", told), std::string::npos) << "not ended in error:\n" << log;
  }

  struct Case {
    const char* locale;
    const char* text;
  };
  const Case cases[] = {
      {"LANG=C.UTF-8", "stub: This installer is damaged: its pages are missing. Please download it again.\n"},
      {"LANG=de_DE.UTF-8",
       "stub: Dieses Installationsprogramm ist beschädigt: Seine Seiten fehlen. Bitte laden Sie es erneut herunter.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    fs::remove(keptLog);
    std::string command =
        "env -u DISPLAY -u WAYLAND_DISPLAY -u LANGUAGE -u LC_ALL -u LC_MESSAGES " + std::string(c.locale);
    for (const std::string& entry : Environment(tmp, keptLog))
      if (entry.back() != '=') command += " '" + entry + "'";
    const testing_support::CommandResult run = testing_support::RunCommand(command + " '" + program + "'");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find(c.text), std::string::npos) << run.output;
    const std::string log = ReadTextFile(keptLog);
    const std::size_t told =
        log.find("ERROR] The page set is missing; no display to say so on, said on standard error.");
    EXPECT_NE(told, std::string::npos) << log;
    EXPECT_NE(log.find("] Property osbits: ", told), std::string::npos) << "not ended in error:\n" << log;
    EXPECT_TRUE(Empty(tmp)) << "left behind in " << tmp;
  }
}

// No X server, only a Wayland compositor (weston's headless backend): the
// program falls back to Wayland, and the page loads and drives it there.
TEST_F(InstallerWindowTest, WithoutAnXServerTheWindowOpensOnWayland) {
  const std::string westonProgram = "/usr/bin/weston";
  ASSERT_TRUE(fs::exists(westonProgram)) << "weston is not installed (scripts/deps)";
  ScratchFolder runtime;
  ASSERT_EQ(chmod(runtime.path().c_str(), 0700), 0);
  const std::string socket = "stub-test-wayland";
  const std::vector<std::string> desktop = {"XDG_RUNTIME_DIR=" + runtime.path(), "DISPLAY="};
  InstallerProcess weston({westonProgram, "--backend=headless-backend.so", "--socket=" + socket, "--idle-time=0"},
                          desktop);
  ASSERT_TRUE(x11_.WaitUntil([&] { return fs::exists(runtime / socket); }, std::chrono::seconds(60)))
      << "weston did not start";

  const std::string program = Program(
      {{"Load.html", PageRunning("window.external.setWindowSize(320, 200); window.external.setInstallStatus(0);\n"
                                 "window.external.closeWindow();")}});
  const std::string tmp = scratch_ / "tmp", keptLog = scratch_ / "kept.log";
  std::vector<std::string> environment = Environment(tmp, keptLog);
  environment.insert(environment.end(), desktop.begin(), desktop.end());
  environment.push_back("WAYLAND_DISPLAY=" + socket);
  InstallerProcess installer({program}, environment);
  EXPECT_EQ(installer.WaitForExit(), 0);
  const std::string log = ReadTextFile(keptLog);
  EXPECT_NE(log.find("DEBUG] QKWindowSize: 320\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("DEBUG] QKSetInstallStatus: 0\r\n"), std::string::npos);
  EXPECT_NE(log.find("DEBUG] QKClose\r\n"), std::string::npos);
  EXPECT_TRUE(Empty(tmp));
}

}  // namespace
