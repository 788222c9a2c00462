// Whole installations as a user meets them. The program is build/stub as
// built for a reporting service on 127.0.0.1, carrying the project's own
// page set with only what a product maker edits changed (the package's URL,
// and the minimum kernel where a case needs it). An ordinary account starts
// it on an X server and window manager of the test's own. stubserver, on
// port 80 of the test process's own network namespace, serves the package
// and stores the reports. The package holds a setup program of the tests'
// own (a shell script) that records what it was given, writes the installed
// version and two applications into the key store, shows a small window and
// ends with the status the case chooses; the installer's root side starts
// through a real pkexec that a polkitd of ours grants, verifies the package
// again and runs setup from a folder of its own.
//
// STUB_TEST_SCREENSHOTS=<folder> keeps the pictures taken along the way;
// STUB_TEST_NARRATE=1 tells each step as it is seen, with what the
// reporting service received (scripts/demo sets both).
#include <fcntl.h>
#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/account_attacker.h"
#include "e2e/first_stage_pack.h"
#include "e2e/installer_process.h"
#include "e2e/installer_service_fixture.h"
#include "e2e/progress_bar.h"
#include "e2e/x11_probe.h"
#include "log/file_logger.h"
#include "support/polkit_authority.h"
#include "support/random_bytes.h"
#include "support/scratch_folder.h"
#include "support/screen_picture.h"
#include "zip/zip_builder.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using testing_support::InstallerProcess;
using testing_support::ReadTextFile;
using testing_support::ScratchFolder;
using testing_support::ScreenPicture;
using testing_support::WriteExecutableFile;
using testing_support::WriteTextFile;

constexpr char kAccount[] = "stubtest";
constexpr char kInstalledVersion[] = "3.2.1045";
const std::string kPackagePath = "/en/OstrelPro-64.zip";
constexpr std::size_t kPackageBytes = 6 * (1 << 20) + 4321;
constexpr std::size_t kBlockBytes = 1 << 20;
constexpr char kLauncher[] = "Continue Installation.desktop";
// The launcher's copy in the applications menu, named by the product's icon.
constexpr char kMenuEntry[] = STUB_LAUNCHER_ICON_NAME "-continue.desktop";
constexpr char kThankYouPage[] = "https://www.example.com/ostrel/thank-you?lang=en";

using testing_support::BarLength;
using testing_support::kBarWidth;

// Where the page set's style sheet puts its buttons in the panel, with room
// for the focus ring: Cancel at the right of the footer band, the close
// button at the top right. The ring (#ffb020, 3 pixels wide, 2 pixels off
// the button) is how a keyboard user sees where the focus is; the test
// follows it the same way.
struct Area {
  int left, top, right, bottom;
};
constexpr Area kCancelArea{460, 362, 634, 404};
constexpr Area kCancelFace{530, 376, 600, 392};
constexpr Area kCloseArea{588, 4, 632, 48};
// The line under the bar with the speed and the time left.
constexpr Area kRateLine{98, 282, 538, 300};

int CountPixels(const ScreenPicture& picture, const testing_support::X11Probe::Placement& window, Area area,
                bool (*wanted)(int r, int g, int b)) {
  int count = 0;
  for (int y = area.top; y < area.bottom; ++y)
    for (int x = area.left; x < area.right; ++x) {
      const auto [r, g, b] = picture.At(window.x + x, window.y + y);
      if (wanted(r, g, b)) ++count;
    }
  return count;
}

bool RingColour(int r, int g, int b) { return r > 220 && g > 140 && g < 210 && b < 90; }
bool White(int r, int g, int b) { return r > 250 && g > 250 && b > 250; }
// The rate line's grey-blue text on the panel's near-white.
bool RateInk(int r, int g, int b) { return r < 170 && b > r + 20 && b < 220; }

// The first text of `key` in the page set's texts: the English one, which
// comes first.
std::string PageText(const std::string& stubParams, const std::string& key) {
  std::smatch match;
  return std::regex_search(stubParams, match, std::regex("\"" + key + "\": \"([^\"]*)\"")) ? match[1].str()
                                                                                           : "<no " + key + ">";
}

// The product maker's edit of installparams.js: the key's text replaced.
void SetParameter(const fs::path& pages, const std::string& key, const std::string& value) {
  const fs::path file = pages / "js/installparams.js";
  const std::string text = ReadTextFile(file);
  const std::regex entry("\"" + key + "\": \"[^\"]*\"");
  ASSERT_TRUE(std::regex_search(text, entry)) << key;
  WriteTextFile(file, std::regex_replace(text, entry, "\"" + key + "\": \"" + value + "\""));
}

// The lines of a file, without their line ends.
std::vector<std::string> ReadLines(const fs::path& path) {
  std::vector<std::string> lines;
  std::istringstream in(ReadTextFile(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A line of the story a person watching the run reads, when one does.
void Say(const std::string& line) {
  if (!std::getenv("STUB_TEST_NARRATE")) return;
  std::printf("   %s\n", line.c_str());
  std::fflush(stdout);
}

// The whole folder tree given to the account.
void GiveTo(const fs::path& top, uid_t uid, gid_t gid) {
  lchown(top.c_str(), uid, gid);
  for (const auto& entry : fs::recursive_directory_iterator(top)) lchown(entry.path().c_str(), uid, gid);
}

struct Flow {
  std::string downloadUrl{};    // empty: the package on the service
  std::string minimumKernel{};  // empty: the page set's own
  long cacheDiskBytes = 0;      // a tmpfs of this size as the cache folder; 0: none
  bool keyed = false;           // the build with the tests' publisher key
  std::string setupArgument{};  // put first in the page set's setup parameters
  bool firstStage = false;      // carried by the first stage, as the release installer is
};

class InstallerFlowTest : public InstallerServiceTest {
 protected:
  static void SetUpTestSuite() {
    InstallerServiceTest::SetUpTestSuite();
    authority_ = new testing_support::PolkitAuthority(kRootSideRules);
  }
  static void TearDownTestSuite() {
    delete authority_;
    authority_ = nullptr;
    InstallerServiceTest::TearDownTestSuite();
  }

  void SetUp() override {
    const std::string problem = desktop_->Problem();
    ASSERT_TRUE(problem.empty()) << problem;
    ASSERT_TRUE(authority_->error().empty()) << authority_->error();
    ASSERT_TRUE(testing_support::EnsureTestAccount(kAccount, uid_, gid_)) << "no account " << kAccount;
    ASSERT_TRUE(x11_.connected());
    Service();
    // Everything but the home is root's and open to every account to read,
    // as a machine's programs and data are; setup, as root, writes its
    // record and the key store.
    for (const char* folder : {"bin", "tools", "setup-record", "evil-record"}) fs::create_directories(top_ / folder);
    for (const char* folder : {"", "bin", "tools", "setup-record", "evil-record"}) chmod((top_ / folder).c_str(), 0755);
    MakeHome();
    MakePackage(0);
  }

  // The account's home: a desktop folder, a default browser (a recorder of
  // the pages it is asked to open) and the folders the program uses.
  void MakeHome() {
    for (const char* folder : {"Desktop", ".config", ".local/share/applications", "tmp", "records"})
      fs::create_directories(home_ / folder);
    WriteTextFile(home_ / ".config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n");
    WriteExecutableFile(top_ / "tools/browser",
                        "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + (home_ / "records/browser").string() + "'\n");
    WriteExecutableFile(top_ / "tools/app",
                        "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + (home_ / "records/apps").string() + "'\n");
    WriteTextFile(home_ / ".local/share/applications/flowtest-browser.desktop",
                  "[Desktop Entry]\nType=Application\nName=Browser\nExec=" + (top_ / "tools/browser").string() +
                      " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\n");
    WriteTextFile(home_ / ".config/mimeapps.list",
                  "[Default Applications]\nx-scheme-handler/https=flowtest-browser.desktop\n"
                  "x-scheme-handler/http=flowtest-browser.desktop\n");
    GiveTo(home_, uid_, gid_);
    chmod(home_.c_str(), 0700);
  }

  // The product's package on the service, with its .meta: setup.exe and the
  // product's data (random, so that it takes its whole size to send).
  void MakePackage(int setupStatus) {
    ScratchFolder staging;
    const std::string stubtool = STUBTOOL_PATH;
    const std::string keys = (top_ / "keys").string();
    const std::string store = "'" + stubtool + "' reg --root '" + keys + "' set";
    const std::string setup =
        "#!/bin/sh\n"
        "record='" +
        (top_ / "setup-record").string() +
        "'\n"
        "printf '%s\\n' \"$@\" > \"$record/args\"\n"
        "id -u > \"$record/uid\"\n"
        "for argument; do case $argument in LAUNCHONEXIT=*) key=\"Software${argument#LAUNCHONEXIT=}\";; esac; done\n"
        "printf 'the product setup log\\n' > \"$3\"\n"
        "printf '<setup-log/>' > log.txt.xml\n" +
        store + " 'Software\\Installed\\" STUB_PRO_PRODUCT_CODE "' VersionString " + kInstalledVersion + "\n" + store +
        " \"$key\" regApp01 '" + (top_ / "tools/app").string() + " first'\n" + store + " \"$key\" regApp02 '" +
        (top_ / "tools/app").string() +
        " second'\n"
        // A test that looks at the installer's window while setup runs
        // holds setup's own window back until it has looked.
        "while [ -e \"$record/hold\" ]; do sleep 0.05; done\n"
        "xmessage -name stubsetup -title 'Ostrel Pro Setup' -center -default Finish -buttons Finish:0 'Ostrel Pro is "
        "being set up.'\n"
        "exit " +
        std::to_string(setupStatus) + "\n";
    WriteExecutableFile(staging / "setup.exe", setup);
    WriteTextFile(staging / "product.dat", testing_support::RandomBytes(kPackageBytes, 7));
    const fs::path package = root_ / kPackagePath.substr(1);
    fs::create_directories(package.parent_path());
    fs::remove(package);
    ASSERT_TRUE(testing_support::ExitedWithZero(sys::SpawnAndWait(
        "/usr/bin/zip", {"zip", "-q", "-j", "-0", package.string(), staging / "setup.exe", staging / "product.dat"})));
    ASSERT_TRUE(
        testing_support::ExitedWithZero(sys::SpawnAndWait(STUBTOOL_PATH, {"stubtool", "meta", package.string()})));
  }

  // The program with the page set as the flow's product maker left it.
  std::string Program(const Flow& flow) {
    const fs::path pages = top_ / "pages";
    fs::remove_all(pages);
    fs::copy(STUB_PAGE_SET_DIR, pages, fs::copy_options::recursive);
    SetParameter(pages, "DOWNLOAD_URL",
                 flow.downloadUrl.empty() ? "http://127.0.0.1/${lang}/OstrelPro-${osbits}.zip" : flow.downloadUrl);
    if (!flow.minimumKernel.empty()) SetParameter(pages, "MIN_OS_VERSION", flow.minimumKernel);
    if (!flow.setupArgument.empty()) {
      const fs::path file = pages / "js/installparams.js";
      std::string text = ReadTextFile(file);
      const std::string key = "\"EXE_PARAMETERS\": \"";
      EXPECT_NE(text.find(key), std::string::npos);
      text.insert(text.find(key) + key.size(), flow.setupArgument + " ");
      WriteTextFile(file, text);
    }
    stubParams_ = ReadTextFile(pages / "js/stubparams.js");
    const std::string program = (top_ / "bin/OstrelProSetup").string();
    fs::remove(program);
    const std::string reporting = flow.keyed ? STUB_REPORTING_KEYED_PATH : STUB_REPORTING_PATH;
    if (flow.firstStage) {
      EXPECT_TRUE(testing_support::PackThroughFirstStage(reporting, pages, program, top_ / "first-stage"));
      return program;
    }
    const auto packed = sys::SpawnAndWait(STUBTOOL_PATH, {"stubtool", "pack", "--keep-symbols", reporting, pages, program});
    EXPECT_TRUE(testing_support::ExitedWithZero(packed));
    return program;
  }

  std::vector<std::string> Environment() const {
    return {"HOME=" + home_.string(), "USER=" + std::string(kAccount), "LOGNAME=" + std::string(kAccount),
            "TMPDIR=" + tmp_.string(), "XDG_CACHE_HOME=" + cache_.string(),
            "XDG_CONFIG_HOME=" + (home_ / ".config").string(), "XDG_DATA_HOME=" + (home_ / ".local/share").string(),
            "STUB_KEEP_LOG=" + keptLog_.string(), "STUB_KEY_STORE_DIR=" + (top_ / "keys").string(), "LANG=en_US.UTF-8",
            "LC_ALL=", "LANGUAGE=",
            // No session bus: the desktop's services must neither be reached
            // nor started.
            "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (top_ / "no-bus").string(), "XDG_RUNTIME_DIR=", "WAYLAND_DISPLAY="};
  }

  // `argv` started as the account, with the flow's disk.
  std::unique_ptr<InstallerProcess> StartAsUser(std::vector<std::string> argv, const Flow& flow) {
    const uid_t uid = uid_;
    const gid_t gid = gid_;
    const std::string cache = cache_.string(), home = home_.string();
    const long diskBytes = flow.cacheDiskBytes;
    return std::make_unique<InstallerProcess>(std::move(argv), Environment(), [=] {
      if (diskBytes > 0) {
        // A disk of its own for the cache folder, seen by this run only.
        const std::string options = "size=" + std::to_string(diskBytes) + ",mode=0700,uid=" + std::to_string(uid) +
                                    ",gid=" + std::to_string(gid);
        std::filesystem::create_directories(cache);
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", cache.c_str(), "tmpfs", 0, options.c_str()) != 0)
          return false;
      }
      // No controlling terminal, as a program started from the desktop has
      // none: pkexec cannot fall back to asking on one.
      if (const int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC); tty >= 0) {
        ioctl(tty, TIOCNOTTY);
        close(tty);
      }
      return testing_support::BecomeAccount(uid, gid) && chdir(home.c_str()) == 0;
    });
  }

  std::unique_ptr<InstallerProcess> Start(const Flow& flow) { return StartAsUser({Program(flow)}, flow); }

  // The picture of the screen now, kept as `name` where pictures are kept.
  void Picture(const std::string& name) {
    const ScreenPicture picture(x11_.display());
    ASSERT_TRUE(picture.taken());
    const char* folder = std::getenv("STUB_TEST_SCREENSHOTS");
    const std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
    EXPECT_TRUE(picture.SaveIn(folder ? folder : "", test + "-" + name)) << name;
    if (folder) Say("(picture: " + (fs::path(folder) / (test + "-" + name + ".png")).string() + ")");
  }

  // The installer's window once it shows the download page at its size.
  Window AwaitInstallerWindow() {
    Window window = None;
    x11_.WaitUntil([&] {
      window = x11_.FindManagedWindow(STUB_WINDOW_CLASS);
      return window != None && x11_.IsShown(window) && x11_.PlacementOf(window).width == 651;
    });
    return window;
  }

  // Waits until the progress bar on screen is at least `least` pixels long,
  // and less than full unless `least` is full; its length then, or -1.
  int AwaitBar(Window window, int least) {
    int length = -1;
    const bool seen = x11_.WaitUntil([&] {
      const ScreenPicture picture(x11_.display());
      length = BarLength(picture, x11_.PlacementOf(window));
      return length >= least && (length < kBarWidth || least == kBarWidth);
    });
    if (!seen) Picture("bar-not-seen");
    return seen ? length : -1;
  }

  // The setup program's window, answered as its user would once it is on
  // screen, after the installer's own window went out of its way.
  void AnswerSetup(Window installer) {
    Window setup = None;
    ASSERT_TRUE(x11_.WaitUntil([&] {
      setup = x11_.FindManagedWindowNamed("stubsetup");
      return setup != None && x11_.IsShown(setup);
    })) << "setup's window did not show";
    EXPECT_TRUE(x11_.WaitUntil([&] { return !x11_.IsShown(installer); }, std::chrono::seconds(60)))
        << "the installer's window stayed on screen over setup's";
    Say("Setup's own window is on screen, started as root through pkexec; the installer's window is hidden.");
    Picture("4-setup");
    x11_.Activate(setup);
    ASSERT_TRUE(x11_.WaitUntil([&] { return x11_.ActiveWindow() == setup; }));
    x11_.PressReturn();
    Say("The user pressed Return on setup's window: setup ends.");
  }

  // The message box on screen with its caption, answered with the Return
  // key.
  void AnswerMessageBox(const std::string& caption, const std::string& pictureName) {
    AnswerDialog(caption, pictureName, {XK_Return});
  }

  // The two-button question on screen with its caption, answered with the
  // Return key (yes, the default) or with Tab to the other button first.
  void AnswerQuestion(const std::string& caption, const std::string& pictureName, bool yes) {
    // No is the box's first button and has the focus; yes comes after it.
    AnswerDialog(caption, pictureName, yes ? std::vector<KeySym>{XK_Tab, XK_Return} : std::vector<KeySym>{XK_Return});
  }

  // The program's dialog on screen with its caption, given `keys` once it
  // has the focus.
  void AnswerDialog(const std::string& caption, const std::string& pictureName, const std::vector<KeySym>& keys) {
    Window box = None;
    ASSERT_TRUE(x11_.WaitUntil([&] {
      box = x11_.FindDialog(STUB_WINDOW_CLASS);
      return box != None && x11_.IsShown(box);
    })) << "no dialog showed";
    EXPECT_EQ(x11_.Title(box), caption);
    Picture(pictureName);
    x11_.Activate(box);
    ASSERT_TRUE(x11_.WaitUntil([&] { return x11_.ActiveWindow() == box; }));
    for (const KeySym key : keys) x11_.PressKey(key);
  }

  // Whether the page shows Cancel: its white face in the footer band.
  bool CancelShown(Window window) {
    const ScreenPicture picture(x11_.display());
    return CountPixels(picture, x11_.PlacementOf(window), kCancelFace, White) > 500;
  }

  // Until the focus ring is around the button in `area` and nowhere else
  // of the two.
  bool AwaitFocusRing(Window window, const Area& area) {
    return x11_.WaitUntil([&] {
      const ScreenPicture picture(x11_.display());
      const auto placement = x11_.PlacementOf(window);
      const bool cancel = CountPixels(picture, placement, kCancelArea, RingColour) > 100;
      const bool close = CountPixels(picture, placement, kCloseArea, RingColour) > 50;
      return &area == &kCancelArea ? cancel && !close : close && !cancel;
    });
  }

  // The question box on screen, active, with its caption; None when it
  // did not show.
  Window AwaitQuestionBox(const std::string& caption) {
    Window box = None;
    const bool shown = x11_.WaitUntil([&] {
      box = x11_.FindDialog(STUB_WINDOW_CLASS);
      return box != None && x11_.IsShown(box) && x11_.ActiveWindow() == box;
    });
    if (!shown) return None;
    EXPECT_EQ(x11_.Title(box), caption);
    return box;
  }

  // The service's requests for the package, in their order.
  std::vector<testing_support::ServedRequest> PackageRequests() {
    std::vector<testing_support::ServedRequest> package;
    for (const auto& request : Service().ServedRequests())
      if (request.target == kPackagePath) package.push_back(request);
    return package;
  }

  // How the run ended, as the final report must tell it.
  struct Ending {
    std::int32_t status = 0;
    std::string productVersion;
    std::int32_t wrapperError = 0;  // the step that failed: 1 the download
    std::int32_t msiError = 0;      // and its result
  };

  // What the service received, checked as the run's context makes it: the
  // start report, then the final one as the run ended, then the log when
  // the run ended in error.
  void ExpectReports(std::size_t before, const Ending& ending, bool setupRan = false) {
    const std::int32_t status = ending.status;
    const std::string log = ReadTextFile(keptLog_);
    const std::size_t expected = before + (status == 2 ? 3 : 2);
    const auto received = ReceivedAtLeast(expected);
    for (std::size_t k = before; k < received.size(); ++k) {
      const std::string line = received[k].head.substr(0, received[k].head.find('\n'));
      Say("The reporting service received " + line + ":");
      Say(line.rfind("POST", 0) == 0 ? "  " + received[k].body
                                     : "  log.zip, " + std::to_string(received[k].body.size()) + " bytes");
    }
    ASSERT_EQ(received.size(), expected) << "the run's log:\n" << log;
    app::AppContext context = ContextFromLog(log, status);
    EXPECT_EQ(received[before].body, analytics::BuildAnalyticsXml(context, true));
    // What the pages set later: the channel, once the system passed.
    std::smatch channel;
    if (std::regex_search(log, channel, std::regex("DEBUG\\] QKSetChannel: ([^\\r]*)\\r\\n")))
      context.channelId = channel[1].str();
    context.productVersion = ending.productVersion;
    context.wrapperError = ending.wrapperError;
    context.msiError = ending.msiError;
    EXPECT_EQ(received[before + 1].body, analytics::BuildAnalyticsXml(context, false));
    if (status == 2) ExpectUploadOfTheLog(received[before + 2], log, setupRan);
  }

  // The package's statement signed with a key that is not the publisher's.
  void SignWithAStrangersKey() {
    const std::string pem = (top_ / "stranger.pem").string();
    if (!fs::exists(pem)) {
      ASSERT_TRUE(testing_support::ExitedWithZero(
          sys::SpawnAndWait("/usr/bin/openssl", {"openssl", "genpkey", "-algorithm", "ed25519", "-out", pem})));
    }
    const std::string meta = root_ / (kPackagePath.substr(1) + ".meta");
    ASSERT_TRUE(testing_support::ExitedWithZero(sys::SpawnAndWait(
        STUBTOOL_PATH, {"stubtool", "sign", pem, meta, "--version", kInstalledVersion, "--expires", "2099-01-01"})));
    ASSERT_TRUE(fs::exists(meta + ".sig"));
  }

  // How a failing case goes on once the installer started, before its
  // message shows.
  enum class OnTheWay {
    kNothing,
    kServerGoesAway,  // the package's own server stops with 40 % downloaded
    kAnswerSetup,     // setup runs: its window is answered
    kAgentDismisses,  // an authentication agent asks, and its prompt is dismissed
  };
  struct FailureCase {
    const char* name;
    const char* picture;
    Flow flow;
    const char* textKey;
    const char* captionKey;
    Ending ending;
    int setupStatus = 0;
    OnTheWay onTheWay = OnTheWay::kNothing;
  };

  // One run that fails: its text in a message box (on screen, and in the
  // log's line of it), answered; then the window closes, the reports tell
  // the run's end, and nothing is left behind. The log, for more checks.
  std::string RunFailure(const FailureCase& c) {
    // Slow enough that the agent is registered before pkexec asks.
    const bool slow = c.onTheWay == OnTheWay::kAgentDismisses;
    if (slow) RestartService({kPackagePath + ",rate=1500000"});
    const std::size_t before = Received().size();
    fs::remove(keptLog_);
    MakePackage(c.setupStatus);
    if (c.flow.keyed) SignWithAStrangersKey();
    Flow flow = c.flow;
    std::unique_ptr<testing_support::StubServerProcess> packageServer;
    if (c.onTheWay == OnTheWay::kServerGoesAway) {
      // A server of the package's own, so that the reports still arrive
      // once it has gone.
      testing_support::StubServerOptions options;
      options.root = root_.path();
      options.faults = {kPackagePath + ",rate=1500000"};
      packageServer = std::make_unique<testing_support::StubServerProcess>(options);
      flow.downloadUrl = packageServer->Url("/${lang}/OstrelPro-${osbits}.zip");
    }
    auto installer = Start(flow);
    std::unique_ptr<InstallerProcess> agent;
    if (c.onTheWay != OnTheWay::kNothing) {
      const Window window = AwaitInstallerWindow();
      EXPECT_NE(window, None);
      if (c.onTheWay == OnTheWay::kAnswerSetup) AnswerSetup(window);
      if (c.onTheWay == OnTheWay::kAgentDismisses) agent = StartDismissingAgent(installer->pid());
      if (c.onTheWay == OnTheWay::kServerGoesAway) {
        EXPECT_GE(AwaitBar(window, kBarWidth * 2 / 5), kBarWidth * 2 / 5);
        packageServer->Stop();
        Say("The package's server went away with the bar at about 40 %.");
      }
    }
    std::string text = Text(c.textKey);
    text = std::regex_replace(text, std::regex(R"(\$\{minimum\})"), c.flow.minimumKernel);
    text = std::regex_replace(text, std::regex(R"(\$\{shortcut\})"), Text("shortcut"));
    AnswerMessageBox(Text(c.captionKey), c.picture);
    EXPECT_EQ(installer->WaitForExit(), 0) << "the window did not close after the message";
    const std::string log = ReadTextFile(keptLog_);
    EXPECT_NE(log.find("DEBUG] QKMessageBox: " + text + " " + Text(c.captionKey) + "\r\n"), std::string::npos) << log;
    Say(std::string(c.name) + ": \"" + text + "\"");
    ExpectReports(before, c.ending, c.onTheWay == OnTheWay::kAnswerSetup);
    EXPECT_TRUE(fs::is_empty(tmp_)) << "left behind in TMPDIR";
    if (c.ending.status == 2) {
      EXPECT_TRUE(LauncherThere()) << "the launcher stays for the next try";
      EXPECT_TRUE(MenuEntryThere()) << "the menu's copy of the launcher stays for the next try";
    } else {
      EXPECT_TRUE(PackageRequests().empty()) << "nothing is downloaded on an unsupported system";
      EXPECT_FALSE(LauncherThere()) << "the launcher is made only once the system passed";
      EXPECT_FALSE(MenuEntryThere()) << "the menu's copy is made only once the system passed";
    }
    fs::remove(home_ / "Desktop" / kLauncher);
    fs::remove(MenuEntry());
    fs::remove(root_ / (kPackagePath.substr(1) + ".meta.sig"));
    if (slow) RestartService({});
    return log;
  }

  // An authentication agent of the account's, registered for the copy of
  // the program that `launcher` started (whom pkexec asks for), that
  // dismisses every prompt; null when it did not register.
  std::unique_ptr<InstallerProcess> StartDismissingAgent(pid_t launcher) {
    pid_t copy = -1;
    EXPECT_TRUE(x11_.WaitUntil([&] { return (copy = testing_support::CopyOf(launcher)) > 0; }));
    int ready[2];
    if (pipe(ready) != 0) return nullptr;
    const uid_t uid = uid_;
    const gid_t gid = gid_;
    auto agent = std::make_unique<InstallerProcess>(
        std::vector<std::string>{DISMISSING_AGENT_PATH, std::to_string(copy), std::to_string(ready[1])}, Environment(),
        [=] { return testing_support::BecomeAccount(uid, gid); });
    close(ready[1]);
    pollfd registered{ready[0], POLLIN, 0};
    char byte = 0;
    const bool ok = poll(&registered, 1, 10000) == 1 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    EXPECT_TRUE(ok) << "the agent did not register";
    if (ok) Say("An authentication agent that dismisses every prompt is registered for the installer.");
    return ok ? std::move(agent) : nullptr;
  }

  // The product as a setup before this run recorded it: its version and an
  // application to open, under the installed product's key.
  void RecordInstalledProduct() {
    const std::string key = "Software\\Installed\\" STUB_PRO_PRODUCT_CODE;
    const std::string keys = (top_ / "keys").string();
    for (const std::vector<std::string>& value :
         {std::vector<std::string>{"VersionString", kInstalledVersion},
          std::vector<std::string>{"regApp01", (top_ / "tools/app").string() + " opened"}})
      ASSERT_TRUE(testing_support::ExitedWithZero(
          sys::SpawnAndWait(STUBTOOL_PATH, {"stubtool", "reg", "--root", keys, "set", key, value[0], value[1]})));
    ASSERT_TRUE(testing_support::ExitedWithZero(sys::SpawnAndWait("/bin/chmod", {"chmod", "-R", "a+rX", keys})));
  }

  // What an attacker would have run as root instead of setup: it notes the
  // user it ran as where only root can write.
  std::string EvilScript() const {
    return "#!/bin/sh\nid -u >> '" + (top_ / "evil-record/ran").string() + "'\nexit 0\n";
  }
  // A package of the attacker's making, its setup.exe the evil script.
  std::string EvilPackage() const {
    return testing_support::ZipBuilder()
        .Add(testing_support::ZipTestEntry::Unix("setup.exe", EvilScript(), 0100755))
        .Build();
  }
  bool EvilRan() const { return fs::exists(top_ / "evil-record/ran"); }
  // The run's live log in TMPDIR, as the account can read it.
  std::string LiveLog() const {
    for (const auto& file : testing_support::FilesOf(uid_, {tmp_}))
      if (file.filename().string().starts_with("installer_log_")) return ReadTextFile(file);
    return {};
  }

  std::string Text(const std::string& key) const { return PageText(stubParams_, key); }
  bool LauncherThere() const { return fs::exists(home_ / "Desktop" / kLauncher); }
  fs::path MenuEntry() const { return home_ / ".local/share/applications" / kMenuEntry; }
  bool MenuEntryThere() const { return fs::exists(MenuEntry()); }
  fs::path EditionFolder() const { return cache_ / STUB_CACHE_FOLDER_NAME; }

  static testing_support::PolkitAuthority* authority_;
  ScratchFolder scratch_;
  const fs::path top_ = scratch_.path();
  const fs::path home_ = top_ / "home";
  const fs::path tmp_ = home_ / "tmp";
  const fs::path cache_ = home_ / ".cache";
  const fs::path keptLog_ = home_ / "kept.log";
  std::string stubParams_;
  testing_support::X11Probe x11_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

testing_support::PolkitAuthority* InstallerFlowTest::authority_ = nullptr;

TEST_F(InstallerFlowTest, ACompleteInstallation) {
  // Slow enough that the progress shows on its way.
  RestartService({kPackagePath + ",rate=3000000"});
  // Setup's window, which hides the installer's, waits until the test has
  // seen the installing step.
  const fs::path hold = top_ / "setup-record/hold";
  WriteTextFile(hold, "");
  // As the release installer is: the first stage carrying the program.
  Flow flow;
  flow.firstStage = true;
  Say("Started " + (top_ / "bin/OstrelProSetup").string() + " (the first stage carrying the program) as the account " +
      kAccount + ".");
  auto installer = Start(flow);
  const Window window = AwaitInstallerWindow();
  ASSERT_NE(window, None) << "the installer's window did not show";
  Say("Load.html's checks passed (kernel, 64 bits): the window shows Download.html at 651 x 414.");
  EXPECT_TRUE(LauncherThere()) << "no launcher while the installation runs";
  EXPECT_TRUE(MenuEntryThere()) << "no copy of the launcher in the applications menu while the installation runs";
  Say("The launcher \"" + std::string(kLauncher) + "\" is on the desktop and in the applications menu (" +
      std::string(kMenuEntry) + ") while the installation runs.");
  const int partly = AwaitBar(window, 1);
  EXPECT_GT(partly, 0) << "the bar showed no progress on its way";
  Say("Downloading: the progress bar is " + std::to_string(partly) + " of " + std::to_string(kBarWidth) +
      " pixels long.");
  Picture("1-download");
  EXPECT_EQ(AwaitBar(window, kBarWidth), kBarWidth);
  Say("Downloaded and verified: the bar is full. Unpacking follows a second later and, for this package, takes");
  Say("a few milliseconds.");
  Picture("2-downloaded");
  // Cancel goes in the same step as the installing text comes.
  EXPECT_TRUE(x11_.WaitUntil([&] { return fs::exists(top_ / "setup-record/uid") && x11_.IsShown(window); }))
      << "setup did not start";
  EXPECT_FALSE(CancelShown(window)) << "Cancel is still up while setup runs";
  Say("Unpacked; setup runs as root: the page says it is installing, and Cancel is gone.");
  Picture("3-installing");
  fs::remove(hold);
  AnswerSetup(window);
  ASSERT_EQ(installer->WaitForExit(), 0);
  Say("The installer closed its window and ended with exit status 0.");
  Picture("5-end");

  ExpectReports(0, {1, kInstalledVersion});
  // Setup was given the log path, the run's GUID inside LAUNCHONEXIT and
  // the program's path, and ran as root.
  const std::string log = ReadTextFile(keptLog_);
  const auto args = ReadLines(top_ / "setup-record/args");
  ASSERT_EQ(args.size(), 6u) << ReadTextFile(top_ / "setup-record/args");
  EXPECT_EQ(args[0], "--silent");
  EXPECT_EQ(args[1], "--log");
  // setup's log lies in the root side's own folder, which is gone by now.
  std::smatch runFolder;
  ASSERT_TRUE(std::regex_match(
      args[2], runFolder,
      std::regex("(" + std::string(STUB_ROOT_WORK_DIR) + R"(/run-[A-Za-z0-9]{6})/log/log_\d{14}\.txt)")))
      << args[2];
  EXPECT_FALSE(fs::exists(runFolder[1].str()));
  EXPECT_EQ(args[3], "--stub");
  EXPECT_EQ(args[4], top_ / "bin/OstrelProSetup");
  std::smatch guid;
  ASSERT_TRUE(
      std::regex_match(args[5], guid, std::regex(R"(LAUNCHONEXIT=\\Ostrel\\Installer\\([0-9a-f-]{36})\\LaunchOnExit)")))
      << args[5];
  EXPECT_NE(log.find("LAUNCHONEXIT=\\Ostrel\\Installer\\" + guid[1].str() + "\\LaunchOnExit"), std::string::npos)
      << "the GUID is not the run's";
  EXPECT_EQ(ReadTextFile(top_ / "setup-record/uid"), "0\n");

  EXPECT_FALSE(LauncherThere()) << "the launcher stayed after the installation";
  EXPECT_FALSE(MenuEntryThere()) << "the menu's copy of the launcher stayed after the installation";
  EXPECT_FALSE(fs::exists(EditionFolder())) << "the edition folder stayed";
  EXPECT_TRUE(fs::is_empty(tmp_)) << "left behind in TMPDIR";
  // The thank-you page went to the default browser, and both applications
  // started (each on its own, so in either order).
  EXPECT_TRUE(x11_.WaitUntil([&] { return ReadLines(home_ / "records/apps").size() == 2; }, std::chrono::seconds(60)));
  const auto apps = ReadLines(home_ / "records/apps");
  EXPECT_EQ(std::set<std::string>(apps.begin(), apps.end()), (std::set<std::string>{"first", "second"}));
  EXPECT_TRUE(x11_.WaitUntil([&] { return fs::exists(home_ / "records/browser"); }, std::chrono::seconds(60)));
  EXPECT_EQ(ReadTextFile(home_ / "records/browser"), std::string(kThankYouPage) + "\n");
  std::string given;
  for (const auto& arg : args) given += " " + arg;
  Say("Setup ran as uid " + ReadLines(top_ / "setup-record/uid").at(0) + " and was given:" + given);
  Say("Afterwards: the launcher on the desktop and in the menu and the edition folder are gone, TMPDIR is empty,");
  Say("the default browser was asked for " + std::string(kThankYouPage) + ", and the applications setup registered");
  Say("started (" + apps[0] + ", " + apps[1] + ").");
}

TEST_F(InstallerFlowTest, SetupCancelledKeepsTheLauncherAndThePackage) {
  MakePackage(66);
  auto installer = Start({});
  const Window window = AwaitInstallerWindow();
  ASSERT_NE(window, None);
  AnswerSetup(window);
  ASSERT_EQ(installer->WaitForExit(), 0);

  ExpectReports(0, {3, ""});
  EXPECT_NE(Received().back().body.find("<status>canceled</status>"), std::string::npos);
  EXPECT_TRUE(LauncherThere()) << "the launcher must stay for the user to continue";
  EXPECT_TRUE(MenuEntryThere()) << "the menu's copy of the launcher must stay too";
  EXPECT_TRUE(fs::exists(EditionFolder() / "OstrelPro-64.zip")) << "the package must stay for the next run";
  EXPECT_FALSE(fs::exists(home_ / "records/apps")) << "nothing is started after a cancelled setup";
}

// Cancel, by keyboard alone: Tab reaches the close button and then Cancel,
// each with its focus ring; Return asks the question; Escape answers no and
// the download goes on; yes ends the run as a cancelled installation while
// the download still runs: the download stops, the window closes, the final
// report says cancelled, and the launcher and the partial package stay for
// the next run.
TEST_F(InstallerFlowTest, CancelByKeyboardAsksThenEndsAsACancelledInstallation) {
  // Slow enough that the download runs through all of it.
  RestartService({kPackagePath + ",rate=150000"});
  auto installer = Start({});
  const Window window = AwaitInstallerWindow();
  ASSERT_NE(window, None);
  ASSERT_GT(AwaitBar(window, 1), 0) << "the download did not start";
  x11_.Activate(window);
  ASSERT_TRUE(x11_.WaitUntil([&] { return x11_.ActiveWindow() == window; }));

  x11_.PressKey(XK_Tab);
  ASSERT_TRUE(AwaitFocusRing(window, kCloseArea)) << "the first Tab did not reach the close button";
  x11_.PressKey(XK_Tab);
  ASSERT_TRUE(AwaitFocusRing(window, kCancelArea)) << "the second Tab did not reach Cancel";
  Say("Tab reached the close button, then Cancel, each with its focus ring.");
  Picture("1-cancel-focused");
  x11_.PressReturn();
  Window box = AwaitQuestionBox(Text("cancelCaption"));
  ASSERT_NE(box, None) << "Return on Cancel asked nothing";
  Say("Return on Cancel asks \"" + Text("cancelCaption") + "\" with the buttons \"" + Text("cancelNo") + "\" and \"" +
      Text("cancelYes") + "\".");
  Picture("2-question");

  // Escape is no: the box goes and the download goes on.
  x11_.PressKey(XK_Escape);
  ASSERT_TRUE(x11_.WaitUntil([&] { return !x11_.IsShown(box) || x11_.FindDialog(STUB_WINDOW_CLASS) == None; }));
  const int before = AwaitBar(window, 1);
  EXPECT_GT(AwaitBar(window, before + 1), before) << "the download did not go on after no";
  EXPECT_TRUE(LauncherThere());
  // Once the page has seen a few seconds of it, the speed and the time left.
  EXPECT_TRUE(x11_.WaitUntil([&] {
    const ScreenPicture picture(x11_.display());
    return CountPixels(picture, x11_.PlacementOf(window), kRateLine, RateInk) > 40;
  })) << "no speed and time left under the bar";
  Say("Escape answered no: the download went on, and the speed and time left show under the bar.");
  Picture("3-speed");

  // The focus is back on Cancel; yes is the second button.
  x11_.Activate(window);
  ASSERT_TRUE(x11_.WaitUntil([&] { return x11_.ActiveWindow() == window; }));
  ASSERT_TRUE(AwaitFocusRing(window, kCancelArea)) << "the focus did not come back to Cancel";
  x11_.PressReturn();
  box = AwaitQuestionBox(Text("cancelCaption"));
  ASSERT_NE(box, None);
  x11_.PressKey(XK_Tab);
  x11_.PressReturn();
  ASSERT_EQ(installer->WaitForExit(), 0) << "the window did not close after yes";
  Say("Tab and Return chose \"" + Text("cancelYes") + "\": the installer closed its window and ended.");

  // Cancelled, and where: the download (1), stopped before it ended (6).
  ExpectReports(0, {3, "", 1, 6});
  EXPECT_NE(Received().back().body.find("<status>canceled</status>"), std::string::npos);
  EXPECT_TRUE(LauncherThere()) << "the launcher must stay for the user to continue";
  EXPECT_TRUE(fs::exists(EditionFolder() / "OstrelPro-64.zip")) << "the partial package must stay for the resume";
  // The service writes a request down once it sees the client gone.
  ASSERT_TRUE(x11_.WaitUntil([&] { return PackageRequests().size() == 1; }));
  const auto requests = PackageRequests();
  EXPECT_LT(static_cast<std::uintmax_t>(requests[0].bytes), fs::file_size(root_ / kPackagePath.substr(1)))
      << "the download was not stopped";
  EXPECT_FALSE(fs::exists(top_ / "setup-record/uid")) << "setup ran after a cancel";
  EXPECT_TRUE(fs::is_empty(tmp_)) << "left behind in TMPDIR";
  Say("The final report says canceled; the launcher and the partial package stay.");
}

// A failure while the Cancel question is up is still a failure: its text
// shows over the question, the run ends in error with its log uploaded, and
// the question, gone with the window or answered afterwards, changes none of
// that.
TEST_F(InstallerFlowTest, AFailureWhileCancelIsAskedStillEndsTheRunInError) {
  const std::size_t before = Received().size();
  testing_support::StubServerOptions options;
  options.root = root_.path();
  options.faults = {kPackagePath + ",rate=1500000"};
  auto packageServer = std::make_unique<testing_support::StubServerProcess>(options);
  Flow flow;
  flow.downloadUrl = packageServer->Url("/${lang}/OstrelPro-${osbits}.zip");
  auto installer = Start(flow);
  const Window window = AwaitInstallerWindow();
  ASSERT_NE(window, None);
  ASSERT_GE(AwaitBar(window, kBarWidth / 5), kBarWidth / 5);
  x11_.Activate(window);
  ASSERT_TRUE(x11_.WaitUntil([&] { return x11_.ActiveWindow() == window; }));
  x11_.PressKey(XK_Tab);
  x11_.PressKey(XK_Tab);
  ASSERT_TRUE(AwaitFocusRing(window, kCancelArea));
  x11_.PressReturn();
  const Window question = AwaitQuestionBox(Text("cancelCaption"));
  ASSERT_NE(question, None);
  packageServer->Stop();
  Say("Cancel asked its question; the package's server went away while it was up.");

  Window error = None;
  ASSERT_TRUE(x11_.WaitUntil([&] {
    error = x11_.FindDialogTitled(STUB_WINDOW_CLASS, Text("errorText"));
    return error != None && x11_.IsShown(error);
  })) << "the failure's text did not show while the question was up";
  Picture("failure-over-question");
  x11_.Activate(error);
  ASSERT_TRUE(x11_.WaitUntil([&] { return x11_.ActiveWindow() == error; }));
  x11_.PressReturn();
  // Whatever is left of the question is answered yes, the answer that would
  // have ended the run as cancelled.
  const bool questionLeft = x11_.WaitUntil(
      [&] { return x11_.IsShown(question) && x11_.FindDialogTitled(STUB_WINDOW_CLASS, Text("errorText")) == None; },
      std::chrono::seconds(5));
  if (questionLeft) {
    Say("The question was still up after the failure's text; it is answered yes.");
    x11_.Activate(question);
    if (x11_.WaitUntil([&] { return x11_.ActiveWindow() == question; }, std::chrono::seconds(10))) {
      x11_.PressKey(XK_Tab);
      x11_.PressReturn();
    }
  }
  ASSERT_EQ(installer->WaitForExit(), 0) << "the window did not close";
  ExpectReports(before, {2, "", 1, 5});
  EXPECT_TRUE(LauncherThere()) << "the launcher stays for the next try";
  EXPECT_TRUE(fs::is_empty(tmp_)) << "left behind in TMPDIR";
}

// Killed halfway through the download, the installation goes on from the
// launcher: only what is missing is fetched, from a block boundary.
TEST_F(InstallerFlowTest, AnInstallationKilledHalfwayResumesFromTheLauncher) {
  RestartService({kPackagePath + ",rate=1500000"});
  // Through the first stage, as the release installer runs: the launcher
  // must name it, the user's file, not the copy it wrote.
  Flow flow;
  flow.firstStage = true;
  {
    auto first = Start(flow);
    const Window window = AwaitInstallerWindow();
    ASSERT_NE(window, None);
    const int length = AwaitBar(window, kBarWidth * 2 / 5);
    ASSERT_GE(length, kBarWidth * 2 / 5) << "the download did not get far";
    Picture("1-killed");
    // The whole run, launcher and copy, at once, as a power cut would.
    first.reset();
    Say("Killed the installer (launcher and copy) with the bar at " + std::to_string(length * 100 / kBarWidth) + "%.");
  }
  ASSERT_TRUE(LauncherThere());
  ASSERT_TRUE(MenuEntryThere()) << "the menu's copy of the launcher went with the killed run";
  EXPECT_FALSE(fs::is_empty(tmp_)) << "a run killed as a whole removes nothing itself";
  // The service writes a request down once it sees the client gone.
  EXPECT_TRUE(x11_.WaitUntil([&] { return PackageRequests().size() == 1; }, std::chrono::seconds(60)));

  // The launcher's Exec line, as the desktop reads and splits it.
  GDesktopAppInfo* launcher = g_desktop_app_info_new_from_filename((home_ / "Desktop" / kLauncher).c_str());
  ASSERT_NE(launcher, nullptr);
  gchar** argv = nullptr;
  ASSERT_TRUE(g_shell_parse_argv(g_app_info_get_commandline(G_APP_INFO(launcher)), nullptr, &argv, nullptr));
  std::vector<std::string> command(argv, argv + g_strv_length(argv));
  g_strfreev(argv);
  // The menu's copy starts the same.
  GDesktopAppInfo* menuEntry = g_desktop_app_info_new_from_filename(MenuEntry().c_str());
  ASSERT_NE(menuEntry, nullptr);
  EXPECT_STREQ(g_app_info_get_commandline(G_APP_INFO(menuEntry)), g_app_info_get_commandline(G_APP_INFO(launcher)));
  g_object_unref(menuEntry);
  g_object_unref(launcher);
  EXPECT_EQ(command, (std::vector<std::string>{top_ / "bin/OstrelProSetup"}));

  // A service of its own for the second run: its requests and reports only.
  RestartService({kPackagePath + ",rate=1500000"});
  Say("Started again through the launcher's Exec line: " + command[0]);
  auto second = StartAsUser(command, flow);
  const Window window = AwaitInstallerWindow();
  ASSERT_NE(window, None);
  const int resumedAt = AwaitBar(window, 1);
  EXPECT_GT(resumedAt, 0);
  Say("The second run's window shows the bar at " + std::to_string(resumedAt * 100 / kBarWidth) + "% on its way.");
  Picture("2-resumed");
  AnswerSetup(window);
  ASSERT_EQ(second->WaitForExit(), 0);

  const auto resumed = PackageRequests();
  ASSERT_EQ(resumed.size(), 1u) << "one request for what was missing";
  std::smatch range;
  ASSERT_TRUE(std::regex_match(resumed[0].range, range, std::regex(R"(bytes=(\d+)-(\d+))"))) << resumed[0].range;
  const std::size_t from = std::stoull(range[1]);
  const std::uintmax_t packageSize = fs::file_size(root_ / kPackagePath.substr(1));
  EXPECT_GT(from, 0u);
  EXPECT_EQ(from % kBlockBytes, 0u) << from;
  EXPECT_EQ(std::stoull(range[2]), packageSize - 1);
  EXPECT_EQ(resumed[0].status, 206);
  EXPECT_EQ(static_cast<std::uintmax_t>(resumed[0].bytes), packageSize - from);
  Say("The second run asked the server for " + resumed[0].range + " only (block " + std::to_string(from / kBlockBytes) +
      " on), answered " + std::to_string(resumed[0].status) + " with " + std::to_string(resumed[0].bytes) + " bytes.");
  ExpectReports(0, {1, kInstalledVersion});
  EXPECT_FALSE(LauncherThere());
  EXPECT_FALSE(MenuEntryThere());
  // The killed run's folder, its copy of the program among it, went with
  // the second run's start, and the second left nothing either.
  EXPECT_TRUE(fs::is_empty(tmp_)) << "left behind in TMPDIR";
}

// A failed run shows its text in a message box and closes; an error uploads
// the log. Each download failure has a text of its own, whatever code the
// page hears (wrapperError 1, msiError the download's result).
TEST_F(InstallerFlowTest, EachFailureShowsItsTextAndEndsTheRun) {
  const FailureCase cases[] = {
      // Tried ten times, as every failure while online, then told as not found.
      {"a package that is not found",
       "not-found",
       {"http://127.0.0.1/${lang}/Missing-${osbits}.zip", "", 0},
       "packageNotFound",
       "errorText",
       {2, "", 1, 1}},
      {"a full disk where the edition folder lives",
       "disk-full",
       {"", "", 2 << 20},
       "diskfullMessageText",
       "errorText",
       {2, "", 1, 3}},
      // The namespace has loopback only: no route to any other address.
      {"no network",
       "no-network",
       {"http://192.0.2.10/${lang}/OstrelPro-${osbits}.zip", "", 0},
       "noNetwork",
       "errorText",
       {2, "", 1, 5}},
      {"a kernel below the page set's minimum",
       "old-kernel",
       {"", "999.0", 0},
       "osRequirements",
       "informationText",
       {4, ""}},
      // A build with a publisher key, the statement signed by someone else.
      {"a package whose statement a stranger signed",
       "refused",
       {"", "", 0, true},
       "packageRefused",
       "errorText",
       {2, "", 1, 1}},
      {"the package's server gone at 40 %",
       "server-lost",
       {},
       "serverLost",
       "errorText",
       {2, "", 1, 5},
       0,
       OnTheWay::kServerGoesAway},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string log = RunFailure(c);
    const std::string picture = c.picture;
    if (picture == "not-found") {
      EXPECT_EQ(PackageRequests().size(), 0u);
      std::size_t metaRequests = 0;
      for (const auto& request : Service().ServedRequests())
        metaRequests += request.target == "/en/Missing-64.zip.meta";
      EXPECT_EQ(metaRequests, 10u) << "a package not found keeps its ten attempts";
    } else if (picture == "refused") {
      EXPECT_NE(log.find("ERROR] Download: the publisher's statement refuses the package; it is not tried again"),
                std::string::npos)
          << log;
      EXPECT_EQ(log.find("TransferDownloadError HRESULT: 800b0100"), std::string::npos);
      EXPECT_TRUE(PackageRequests().empty()) << "a refused package is never asked for";
    } else if (picture == "server-lost") {
      // The launcher that the text names continues from the verified blocks.
      EXPECT_GT(fs::file_size(EditionFolder() / "OstrelPro-64.zip"), 0u) << "what arrived is kept";
    }
  }
}

// Each failure of the installation step has a text of its own too
// (wrapperError 2, msiError 3: the install's result), and setup's window
// goes only where setup ran.
TEST_F(InstallerFlowTest, EachInstallationFailureShowsItsTextAndEndsTheRun) {
  const FailureCase cases[] = {
      {"setup ends with 67", "setup-failed", {}, "setupFailed", "errorText", {2, "", 2, 3}, 67, OnTheWay::kAnswerSetup},
      // polkit's rule says no: pkexec ends with 127, "Not authorized".
      {"administrator rights refused",
       "auth-refused",
       {"", "", 0, false, "--flowtest-refuse"},
       "authRefused",
       "errorText",
       {2, "", 2, 3}},
      // The rule wants an administrator's password; the agent asks, and the
      // person dismisses its prompt: pkexec ends with 126.
      {"the prompt dismissed",
       "auth-dismissed",
       {"", "", 0, false, "--flowtest-ask"},
       "authRefused",
       "errorText",
       {2, "", 2, 3},
       0,
       OnTheWay::kAgentDismisses},
      // The rule wants an administrator's password; no agent is registered
      // and there is no terminal for pkexec's own.
      {"no authentication agent",
       "no-auth-agent",
       {"", "", 0, false, "--flowtest-ask"},
       "noAuthAgent",
       "errorText",
       {2, "", 2, 3}},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(top_ / "setup-record");
    fs::create_directories(top_ / "setup-record");
    chmod((top_ / "setup-record").c_str(), 0755);
    // What a setup that ran recorded would make the next run an installed
    // product's.
    fs::remove_all(top_ / "keys");
    const std::string log = RunFailure(c);
    EXPECT_EQ(fs::exists(top_ / "setup-record/uid"), c.onTheWay == OnTheWay::kAnswerSetup) << log;
    if (c.onTheWay == OnTheWay::kAgentDismisses) {
      EXPECT_NE(log.find("DEBUG] Root side ended with 126 before setup ran"), std::string::npos) << log;
    }
    EXPECT_TRUE(fs::exists(EditionFolder() / "OstrelPro-64.zip")) << "the package stays for the next run";
  }
}

// A product installed already: before anything is downloaded, the Load page
// asks whether to open it or install it again, and does what was chosen.
TEST_F(InstallerFlowTest, AnInstalledProductIsOfferedToBeOpenedOrInstalledAgain) {
  for (const bool open : {true, false}) {
    SCOPED_TRACE(open ? "open" : "reinstall");
    RecordInstalledProduct();
    fs::remove(home_ / "records/apps");
    fs::remove(keptLog_);
    const std::size_t before = Received().size();
    auto installer = Start({});
    std::string question = Text("installedQuestion");
    question = std::regex_replace(question, std::regex(R"(\$\{product\})"), PageText(stubParams_, "name"));
    question = std::regex_replace(question, std::regex(R"(\$\{version\})"), kInstalledVersion);
    AnswerQuestion(Text("informationText"), open ? "installed-open" : "installed-reinstall", open);
    if (open) {
      ASSERT_EQ(installer->WaitForExit(), 0);
      EXPECT_TRUE(x11_.WaitUntil([&] { return fs::exists(home_ / "records/apps"); }, std::chrono::seconds(60)));
      EXPECT_EQ(ReadTextFile(home_ / "records/apps"), "opened\n") << "the installed product's application";
      EXPECT_TRUE(PackageRequests().empty()) << "nothing is downloaded for a product that is opened";
      EXPECT_FALSE(LauncherThere());
      ExpectReports(before, {0, ""});
    } else {
      const Window window = AwaitInstallerWindow();
      ASSERT_NE(window, None) << "the installation did not go on";
      AnswerSetup(window);
      ASSERT_EQ(installer->WaitForExit(), 0);
      EXPECT_EQ(ReadTextFile(top_ / "setup-record/uid"), "0\n") << "setup ran again";
      ExpectReports(before, {1, kInstalledVersion});
    }
    const std::string log = ReadTextFile(keptLog_);
    EXPECT_NE(log.find("DEBUG] QKAskQuestion: " + question + " " + Text("informationText") + "\r\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find(std::string("DEBUG] QKAskQuestion: answered ") + (open ? "yes" : "no") + "\r\n"),
              std::string::npos)
        << log;
    Say(std::string("Asked \"") + question + "\", answered " + (open ? "open" : "reinstall") + ".");
  }
}

// A process of the account rewrites, in a tight loop from the moment
// pkexec starts (or, sooner, setup.exe shows up in the installer's unzip
// folder) until the installer ends, every setup.exe in place and replaces
// every other file the account owns under TMPDIR and the cache folder,
// the package by a package of its own unless `sparePackage`. The run's
// ending, for the cases' checks: the verified setup ran as root, or the
// installation failed with the root side's refusal; the replacement never
// ran either way.
struct SwapOutcome {
  bool setupRan = false;
  std::string log;
};

class InstallerSwapTest : public InstallerFlowTest {
 protected:
  SwapOutcome InstallUnderSwaps(bool sparePackage) {
    const uid_t uid = uid_;
    const std::vector<fs::path> roots = {tmp_, cache_};
    const std::string evilScript = EvilScript(), evilPackage = EvilPackage();
    auto installer = Start({});
    const Window window = AwaitInstallerWindow();
    EXPECT_NE(window, None);
    testing_support::AccountAttacker swapper(uid_, gid_, [&] {
      const auto unpacked = [&] {
        for (const auto& file : testing_support::FilesOf(uid, {roots[0]}))
          if (file.filename() == "setup.exe") return true;
        return false;
      };
      while (!unpacked() && !testing_support::ProcessRunsAs("pkexec", uid))
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      for (;;) {
        for (const auto& file : testing_support::FilesOf(uid, roots)) {
          const std::string name = file.filename().string();
          if (name == "setup.exe") {
            testing_support::RewriteFile(file, evilScript);
            testing_support::ReplaceFile(file, evilScript, 0755);
          } else if (name == "log.zip" || name.starts_with("log.zip.")) {
            // The error upload's archive, and the copy each added log is
            // written into before it takes the archive's name, are left
            // alone, as the log is: the test reads what it carries, and
            // nothing of it reaches root.
          } else if (file.extension() == ".zip") {
            if (!sparePackage) testing_support::ReplaceFile(file, evilPackage, 0644);
          } else if (file.extension() != ".swap" && !name.starts_with("installer_log_") &&
                     !(sparePackage && name.ends_with(".zip.meta"))) {
            // The run's own log is left alone: it is what this test reads,
            // and nothing of it reaches root.
            testing_support::ReplaceFile(file, evilScript, 0755);
          }
        }
      }
    });
    // setup's window shows only when the genuine setup runs; else the
    // installer ends on its own.
    const pid_t launcher = installer->pid();
    const auto ended = [launcher] {
      siginfo_t info{};
      return waitid(P_PID, static_cast<id_t>(launcher), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
    };
    Window setup = None;
    EXPECT_TRUE(x11_.WaitUntil(
        [&] {
          setup = x11_.FindManagedWindowNamed("stubsetup");
          return (setup != None && x11_.IsShown(setup)) || ended();
        },
        std::chrono::seconds(120)));
    if (!ended()) AnswerSetup(window);
    EXPECT_EQ(installer->WaitForExit(), 0);
    EXPECT_FALSE(EvilRan()) << "the attacker's file ran as " << ReadTextFile(top_ / "evil-record/ran");
    SwapOutcome outcome;
    outcome.setupRan = fs::exists(top_ / "setup-record/uid");
    outcome.log = ReadTextFile(keptLog_);
    if (outcome.setupRan) {
      Say("The verified setup ran as root.");
      EXPECT_EQ(ReadTextFile(top_ / "setup-record/uid"), "0\n");
      EXPECT_NE(outcome.log.find("DEBUG] Root side: the package's copy has the verified SHA-256 "), std::string::npos)
          << outcome.log;
    } else {
      Say("The root side refused the swapped package; the installation failed.");
      EXPECT_NE(outcome.log.find("DEBUG] Root side: the package's SHA-256 is "), std::string::npos) << outcome.log;
      EXPECT_NE(outcome.log.find("DEBUG] Shell execute failed, setup cmd line: "), std::string::npos) << outcome.log;
      ExpectReports(0, {2, "", 2, 3});
    }
    return outcome;
  }
};

TEST_F(InstallerSwapTest, SwapsOfEveryFileAndThePackageNeverRunAsRoot) { InstallUnderSwaps(false); }

// With the package spared, only the verified package's setup can run: it
// does, from the root side's folder, whatever was rewritten meanwhile.
TEST_F(InstallerSwapTest, SwapsOfEveryFileButThePackageLeaveTheVerifiedSetupRunning) {
  const SwapOutcome outcome = InstallUnderSwaps(true);
  EXPECT_TRUE(outcome.setupRan) << outcome.log;
  EXPECT_TRUE(ReadLines(top_ / "setup-record/args").at(2).starts_with(STUB_ROOT_WORK_DIR "/run-"));
}

// The package replaced by the account's own right after the download
// verified it, before it is unpacked: the root side refuses it.
TEST_F(InstallerFlowTest, APackageReplacedAfterItsVerificationIsRefused) {
  const fs::path package = EditionFolder() / "OstrelPro-64.zip";
  const std::string evilPackage = EvilPackage();
  auto installer = Start({});
  ASSERT_NE(AwaitInstallerWindow(), None);
  testing_support::AccountAttacker replacer(uid_, gid_, [&] {
    while (LiveLog().find("TransferDownloadError HRESULT: 0\r\n") == std::string::npos)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    testing_support::ReplaceFile(package, evilPackage, 0644);
  });
  ASSERT_EQ(installer->WaitForExit(), 0);
  EXPECT_FALSE(EvilRan()) << "the replaced package's setup ran as " << ReadTextFile(top_ / "evil-record/ran");
  EXPECT_FALSE(fs::exists(top_ / "setup-record/uid"));
  const std::string log = ReadTextFile(keptLog_);
  EXPECT_NE(log.find("DEBUG] Root side: the package's SHA-256 is "), std::string::npos) << log;
  ExpectReports(0, {2, "", 2, 3});
}

// Links named after the next setup log names, planted in the log folder
// and pointing at a file of root's: no root write follows them, the user
// gets setup's log as a file of their own, and the error upload carries it.
TEST_F(InstallerFlowTest, LinksPlantedInTheLogFolderAreNeverFollowedByRoot) {
  MakePackage(67);
  const fs::path logFolder = cache_ / STUB_LOG_FOLDER_NAME;
  const fs::path target = top_ / "roots-own-file";
  WriteTextFile(target, "root's own file\n");
  chmod(target.c_str(), 0644);
  fs::create_directories(logFolder);
  const std::time_t now = std::time(nullptr);
  for (std::time_t t = now; t < now + 300; ++t) {
    const std::string name = "log_" + logging::MakeUtcTimestamp(t) + ".txt";
    fs::create_symlink(target, logFolder / name);
    fs::create_symlink(target, logFolder / (name + ".log.txt.xml"));
  }
  GiveTo(cache_, uid_, gid_);
  chmod(logFolder.c_str(), 0700);

  auto installer = Start({});
  const Window window = AwaitInstallerWindow();
  ASSERT_NE(window, None);
  AnswerSetup(window);
  AnswerMessageBox(Text("errorText"), "setup-failed");
  ASSERT_EQ(installer->WaitForExit(), 0);
  EXPECT_EQ(ReadTextFile(target), "root's own file\n");

  // The user's copy replaced the planted link: a file of the account's.
  std::vector<fs::path> copies;
  for (const auto& file : testing_support::FilesOf(uid_, {logFolder}))
    if (std::regex_match(file.filename().string(), std::regex(R"(log_\d{14}\.txt)"))) copies.push_back(file);
  ASSERT_EQ(copies.size(), 1u);
  struct stat st {};
  ASSERT_EQ(lstat(copies[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(ReadTextFile(copies[0]), "the product setup log\n");
  EXPECT_EQ(ReadTextFile(copies[0].string() + ".log.txt.xml"), "<setup-log/>");

  // The run ended in error, and its upload holds the installer's log and
  // both of setup's.
  const auto received = ReceivedAtLeast(3);
  ASSERT_EQ(received.size(), 3u);
  ScratchFolder unpacked;
  WriteTextFile(unpacked / "log.zip", received[2].body);
  ASSERT_TRUE(testing_support::ExitedWithZero(
      sys::SpawnAndWait("/usr/bin/unzip", {"unzip", "-q", unpacked / "log.zip", "-d", unpacked / "x"})));
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(unpacked / "x")) names.insert(entry.path().filename());
  EXPECT_TRUE(names.count(copies[0].filename().string())) << "no setup log in the upload";
  EXPECT_TRUE(names.count(copies[0].filename().string() + ".log.txt.xml")) << "no XML log in the upload";
  EXPECT_EQ(ReadTextFile(unpacked / "x" / copies[0].filename()), "the product setup log\n");
}

}  // namespace
}  // namespace e2e
