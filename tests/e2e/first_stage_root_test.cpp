// The release installer where the desktop's window libraries are missing:
// a Debian 13 root made by scripts/make-debian-root ("trixie-bare") with
// glibc, GLib, libcurl and xmessage but neither GTK nor WebKitGTK. The tests'
// first stage (reporting to 127.0.0.1) carries the reporting program with
// the project's page set, packed as the release target packs them, and is
// started inside the root by an ordinary account on the test's Xvfb, with
// stubserver on port 80 of the test's network namespace as the reporting
// service. The person must read which libraries are missing and what to
// install, on standard error and in xmessage's window (which the test
// answers), and the service must hear of the run: its start, its end as
// "environment not supported", and its log, which names the libraries.
//
// The first run on a machine builds the root (about a minute, and it needs
// Debian's mirror); later runs reuse the cached one. Pictures of the screen
// go to STUB_TEST_SCREENSHOTS, else to the build's first-stage-pictures/.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "e2e/debian_root.h"
#include "e2e/first_stage_pack.h"
#include "e2e/installer_service_fixture.h"
#include "e2e/x11_probe.h"
#include "support/screen_picture.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using testing_support::DebianRoot;
using testing_support::ReadTextFile;
using testing_support::ScratchFolder;

constexpr char kRootName[] = "trixie-bare";
constexpr char kProgram[] = "/opt/ostrel/OstrelProSetup";
constexpr char kHome[] = "/home/nobody-test";
// The root's own unprivileged account.
constexpr uid_t kUid = 65534;
constexpr gid_t kGid = 65534;

class FirstStageRootTest : public InstallerServiceTest {
 protected:
  // The root first: its build, when one is needed, goes before the X server.
  static void SetUpTestSuite() {
    const std::string startNetwork = "/proc/self/fd/" + std::to_string(kStartNetwork);
    built_ = new testing_support::BuiltRoot(
        testing_support::EnsureDebianRoot(STUB_MAKE_DEBIAN_ROOT, kRootName, startNetwork));
    InstallerServiceTest::SetUpTestSuite();
  }
  static void TearDownTestSuite() {
    InstallerServiceTest::TearDownTestSuite();
    delete built_;
    built_ = nullptr;
  }

  void Picture(const std::string& name) {
    const testing_support::ScreenPicture picture(x11_.display());
    ASSERT_TRUE(picture.taken());
    const char* folder = std::getenv("STUB_TEST_SCREENSHOTS");
    const std::string where = folder ? folder : STUB_FIRST_STAGE_PICTURES;
    EXPECT_TRUE(picture.SaveIn(where, "missing-libraries-" + name)) << name;
    std::printf("   picture: %s\n", (fs::path(where) / ("missing-libraries-" + name + ".png")).c_str());
  }

  static testing_support::BuiltRoot* built_;
  ScratchFolder scratch_;
  testing_support::X11Probe x11_;
};

testing_support::BuiltRoot* FirstStageRootTest::built_ = nullptr;

TEST_F(FirstStageRootTest, MissingWindowLibrariesAreNamedWithTheirPackagesAndReported) {
  ASSERT_FALSE(built_->path.empty()) << "no " << kRootName << " root (scripts/make-debian-root):\n" << built_->output;
  const std::string problem = desktop_->Problem();
  ASSERT_TRUE(problem.empty()) << problem;
  ASSERT_TRUE(x11_.connected());
  Service();
  const DebianRoot root(built_->path);
  ASSERT_TRUE(root.error().empty()) << root.error();
  // What the run must find missing is missing, and what it shows with is there.
  const auto gtk = root.Run({"/bin/sh", "-c", "ls /usr/lib/x86_64-linux-gnu | grep -E 'libgtk-3|libwebkit2gtk'"});
  ASSERT_TRUE(gtk.output.empty()) << "the root has the window libraries:\n" << gtk.output;
  ASSERT_TRUE(fs::exists(root.Outside("/usr/bin/xmessage")));

  fs::create_directories(root.Outside("/opt/ostrel"));
  ASSERT_TRUE(testing_support::PackThroughFirstStage(STUB_REPORTING_PATH, STUB_PAGE_SET_DIR, root.Outside(kProgram),
                                                     scratch_.path()));
  ASSERT_EQ(chmod(root.Outside(kProgram).c_str(), 0755), 0);
  for (const char* folder : {"", "/tmp"}) {
    fs::create_directories(root.Outside(std::string(kHome) + folder));
    ASSERT_EQ(lchown(root.Outside(std::string(kHome) + folder).c_str(), kUid, kGid), 0);
  }
  // The first stage itself loads there: the loader refuses nothing of it.
  const auto libraries = root.Run({"/usr/bin/ldd", kProgram});
  ASSERT_TRUE(libraries.succeeded()) << libraries.output;
  EXPECT_EQ(libraries.output.find("not found"), std::string::npos) << libraries.output;

  const std::string home = kHome;
  const std::string stderrFile = home + "/stderr.txt";
  const auto installer =
      root.Start({"/bin/sh", "-c", std::string("exec ") + kProgram + " 2>" + stderrFile},
                 {"HOME=" + home, "USER=nobody", "LOGNAME=nobody", "PATH=/usr/local/bin:/usr/bin:/bin",
                  "TMPDIR=" + home + "/tmp", "STUB_KEEP_LOG=" + home + "/kept.log", "LANG=C.UTF-8", "LC_ALL=",
                  "LANGUAGE=", "DBUS_SESSION_BUS_ADDRESS=unix:path=" + home + "/no-bus", "XDG_RUNTIME_DIR=",
                  "WAYLAND_DISPLAY=", "LD_LIBRARY_PATH="},
                 kUid, kGid);

  Window box = None;
  ASSERT_TRUE(x11_.WaitUntil([&] {
    box = x11_.FindManagedWindowNamed("xmessage");
    return box != None && x11_.IsShown(box);
  })) << "no message window; standard error:\n"
      << ReadTextFile(root.Outside(stderrFile));
  // An X toolkit program names its window in WM_NAME.
  char* title = nullptr;
  ASSERT_TRUE(XFetchName(x11_.display(), box, &title) && title);
  EXPECT_STREQ(title, "Libraries missing");
  XFree(title);
  Picture("xmessage");

  // Said on standard error too, before the window.
  const std::string said = ReadTextFile(root.Outside(stderrFile));
  for (const char* line : {"  libwebkit2gtk-4.1.so.0: Debian/Ubuntu libwebkit2gtk-4.1-0, Fedora webkit2gtk4.1, Arch "
                           "webkit2gtk-4.1\n",
                           "  libgtk-3.so.0: Debian/Ubuntu libgtk-3-0, Fedora gtk3, Arch gtk3\n",
                           "  Debian/Ubuntu: sudo apt install libwebkit2gtk-4.1-0 libgtk-3-0",
                           "Install them, then start the installer again."})
    EXPECT_NE(said.find(line), std::string::npos) << line << " not in:\n" << said;
  std::printf("   standard error:\n%s\n", said.c_str());

  x11_.Activate(box);
  ASSERT_TRUE(x11_.WaitUntil([&] { return x11_.ActiveWindow() == box; }));
  x11_.PressReturn();
  const auto status = installer->WaitForExit();
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 1);
  EXPECT_TRUE(fs::is_empty(root.Outside(home + "/tmp"))) << "the run left its folders";

  // The start report, the final one, and the log.
  const std::string log = ReadTextFile(root.Outside(home + "/kept.log"));
  const auto received = ReceivedAtLeast(3);
  ASSERT_EQ(received.size(), 3u) << log;
  EXPECT_EQ(received[0].body, analytics::BuildAnalyticsXml(ContextFromLog(log, 4), true));
  EXPECT_EQ(received[1].body, analytics::BuildAnalyticsXml(ContextFromLog(log, 4), false));
  EXPECT_NE(received[1].body.find("<status>environment not supported</status>"), std::string::npos)
      << received[1].body;
  EXPECT_EQ(received[2].head, DirectHead("PUT /v1/reportError?token=" + Logged(log, "requestToken") +
                                             "&machineId=" + Logged(log, "machineId"),
                                         received[2].body.size()));
  ScratchFolder unpacked;
  testing_support::WriteTextFile(unpacked / "log.zip", received[2].body);
  ASSERT_TRUE(testing_support::ExitedWithZero(
      sys::SpawnAndWait("/usr/bin/unzip", {"unzip", "-q", unpacked / "log.zip", "-d", unpacked / "x"})));
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(unpacked / "x")) files.push_back(entry.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(std::regex_match(files[0].filename().string(), std::regex(R"(installer_log_\d{14}\.txt)")));
  const std::string uploaded = ReadTextFile(files[0]);
  EXPECT_EQ(uploaded, log);
  EXPECT_NE(uploaded.find("ERROR] Missing library libwebkit2gtk-4.1.so.0: libwebkit2gtk-4.1.so.0: cannot open "
                          "shared object file: No such file or directory\r\n"),
            std::string::npos)
      << uploaded;
  EXPECT_NE(uploaded.find("the user was told so in a window of xmessage."), std::string::npos) << uploaded;
  std::printf("   the final report: %s\n", received[1].body.c_str());
}

}  // namespace
}  // namespace e2e
