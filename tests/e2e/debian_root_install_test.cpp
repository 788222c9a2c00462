// A whole installation on another distribution than the one the installer
// was built on: the program of this build (the reporting build, whose only
// difference is its reporting host 127.0.0.1), packed with the project's
// page set, runs inside a Debian 13 root made by scripts/make-debian-root
// from Debian's packages, against that root's GTK 3, WebKitGTK 4.1 and every
// other library it links to. Inside the root the test runs the release's
// own system bus, polkitd (with a rule that lets the test's account, made
// inside with the root's useradd, start the installer's root side), openbox
// and pkexec; the X server (the test's Xvfb) and stubserver, on port 80 of
// the test's network namespace, stay outside. The package's setup records
// that it ran as root and writes the installed version with the root's
// copy of stubtool, shows its own window and ends; the test checks the
// window, the download, setup's run, the key store and the reports.
//
// The first run on a machine builds the root (it takes minutes and needs
// Debian's mirror); later runs reuse the cached one. Pictures of the screen
// go to STUB_TEST_SCREENSHOTS, else to the build's debian-root-pictures/.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/debian_root.h"
#include "e2e/first_stage_pack.h"
#include "e2e/installer_service_fixture.h"
#include "e2e/progress_bar.h"
#include "e2e/x11_probe.h"
#include "support/random_bytes.h"
#include "support/screen_picture.h"
#include "support/window_manager.h"
#include "support/xvfb_server.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using testing_support::DebianRoot;
using testing_support::ReadTextFile;
using testing_support::ScratchFolder;
using testing_support::WriteExecutableFile;
using testing_support::WriteTextFile;

constexpr char kSuite[] = "trixie";
constexpr char kAccount[] = "stubtest";
constexpr char kHome[] = "/home/stubtest";
constexpr char kProgram[] = "/opt/ostrel/OstrelProSetup";
constexpr char kStubtool[] = "/usr/local/bin/stubtool";
constexpr char kSetupRecord[] = "/var/lib/setup-record";
constexpr char kInstalledVersion[] = "3.2.1045";
constexpr char kVersionKey[] = "Software\\Installed\\" STUB_PRO_PRODUCT_CODE;
const std::string kPackagePath = "/en/OstrelPro-64.zip";
constexpr std::size_t kPackageBytes = 4 * (1 << 20) + 321;
constexpr char kLauncher[] = "Continue Installation.desktop";

// The lines of `text` that contain `part`.
std::vector<std::string> LinesWith(const std::string& text, const std::string& part) {
  std::vector<std::string> found;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (line.find(part) != std::string::npos) found.push_back(line);
  return found;
}

void Say(const std::string& line) {
  std::printf("   %s\n", line.c_str());
  std::fflush(stdout);
}

// Whether the system bus at `socket` answers and `name` has an owner there.
bool NameOwnedOnBus(const std::string& socket, const char* name) {
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      ("unix:path=" + socket).c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  if (!bus) return false;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  gboolean owned = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  g_object_unref(bus);
  return owned;
}

// The ids of account `name` as the root's own /etc/passwd has them.
bool AccountIds(const DebianRoot& root, const std::string& name, uid_t& uid, gid_t& gid) {
  std::smatch ids;
  for (const auto& entry : LinesWith(ReadTextFile(root.Outside("/etc/passwd")), name + ":")) {
    if (!std::regex_search(entry, ids, std::regex("^" + name + ":[^:]*:(\\d+):(\\d+):"))) continue;
    uid = static_cast<uid_t>(std::stoul(ids[1]));
    gid = static_cast<gid_t>(std::stoul(ids[2]));
    return true;
  }
  return false;
}

class DebianRootInstallTest : public InstallerServiceTest {
 protected:
  // The root first: its build, when one is needed, goes before the X server.
  static void SetUpTestSuite() {
    const std::string startNetwork = "/proc/self/fd/" + std::to_string(kStartNetwork);
    built_ =
        new testing_support::BuiltRoot(testing_support::EnsureDebianRoot(STUB_MAKE_DEBIAN_ROOT, kSuite, startNetwork));
    xvfb_ = new testing_support::XvfbServer(1280, 1024, startNetwork.c_str());
  }
  static void TearDownTestSuite() {
    delete xvfb_;
    xvfb_ = nullptr;
    delete built_;
    built_ = nullptr;
  }

  // The picture of the screen now, kept where pictures are kept.
  void Picture(const std::string& name) {
    const testing_support::ScreenPicture picture(x11_.display());
    ASSERT_TRUE(picture.taken());
    const char* folder = std::getenv("STUB_TEST_SCREENSHOTS");
    const std::string where = folder ? folder : STUB_DEBIAN_ROOT_PICTURES;
    EXPECT_TRUE(picture.SaveIn(where, std::string(kSuite) + "-" + name)) << name;
    Say("picture: " + (fs::path(where) / (std::string(kSuite) + "-" + name + ".png")).string());
  }

  // The account made inside the root by its own useradd; its ids as the
  // root's /etc/passwd has them.
  void MakeAccount(const DebianRoot& root) {
    const auto made = root.Run({"/usr/sbin/useradd", "--create-home", "--shell", "/bin/sh", kAccount});
    ASSERT_TRUE(made.succeeded()) << made.output;
    ASSERT_TRUE(AccountIds(root, kAccount, uid_, gid_));
    const fs::path home = root.Outside(kHome);
    for (const char* folder : {"Desktop", ".config", "tmp"}) {
      fs::create_directories(home / folder);
      ASSERT_EQ(lchown((home / folder).c_str(), uid_, gid_), 0);
    }
    WriteTextFile(home / ".config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n");
    ASSERT_EQ(lchown((home / ".config/user-dirs.dirs").c_str(), uid_, gid_), 0);
  }

  // The program of this build with the page set as a product maker edits
  // it (its package on the test's service), and the root's stubtool, which
  // setup uses.
  void InstallProgram(const DebianRoot& root) {
    const fs::path pages = scratch_ / "pages";
    fs::copy(STUB_PAGE_SET_DIR, pages, fs::copy_options::recursive);
    const fs::path parameters = pages / "js/installparams.js";
    const std::regex url("\"DOWNLOAD_URL\": \"[^\"]*\"");
    const std::string text = ReadTextFile(parameters);
    ASSERT_TRUE(std::regex_search(text, url));
    WriteTextFile(parameters, std::regex_replace(
                                  text, url, "\"DOWNLOAD_URL\": \"http://127.0.0.1/${lang}/OstrelPro-${osbits}.zip\""));
    fs::create_directories(root.Outside("/opt/ostrel"));
    // As the release installer is: the first stage carrying the program.
    ASSERT_TRUE(
        testing_support::PackThroughFirstStage(STUB_REPORTING_PATH, pages.string(), root.Outside(kProgram), scratch_.path()));
    fs::copy_file(STUBTOOL_PATH, root.Outside(kStubtool), fs::copy_options::overwrite_existing);
    for (const char* program : {kProgram, kStubtool}) ASSERT_EQ(chmod(root.Outside(program).c_str(), 0755), 0);
  }

  // The product's package on the service: setup.exe and the product's data.
  void MakePackage() {
    ScratchFolder staging;
    const std::string setup = std::string("#!/bin/sh\nrecord=") + kSetupRecord +
                              "\n"
                              "mkdir -p \"$record\"\n"
                              "id -u > \"$record/uid\"\n"
                              "printf '%s\\n' \"$@\" > \"$record/args\"\n"
                              "printf 'the product setup log\\n' > \"$3\"\n" +
                              kStubtool + " reg set '" + kVersionKey + "' VersionString " + kInstalledVersion +
                              "\n"
                              "xmessage -name stubsetup -title 'Ostrel Pro Setup' -center -default Finish "
                              "-buttons Finish:0 'Ostrel Pro is being set up.'\n";
    WriteExecutableFile(staging / "setup.exe", setup);
    WriteTextFile(staging / "product.dat", testing_support::RandomBytes(kPackageBytes, 21));
    const fs::path package = root_ / kPackagePath.substr(1);
    fs::create_directories(package.parent_path());
    ASSERT_TRUE(testing_support::ExitedWithZero(sys::SpawnAndWait(
        "/usr/bin/zip", {"zip", "-q", "-j", "-0", package.string(), staging / "setup.exe", staging / "product.dat"})));
    ASSERT_TRUE(
        testing_support::ExitedWithZero(sys::SpawnAndWait(STUBTOOL_PATH, {"stubtool", "meta", package.string()})));
  }

  std::vector<std::string> Environment() const {
    const std::string home = kHome;
    return {"HOME=" + home, "USER=" + std::string(kAccount), "LOGNAME=" + std::string(kAccount),
            "PATH=/usr/local/bin:/usr/bin:/bin", "TMPDIR=" + home + "/tmp", "XDG_CACHE_HOME=" + home + "/.cache",
            "XDG_CONFIG_HOME=" + home + "/.config", "XDG_DATA_HOME=" + home + "/.local/share",
            "STUB_KEEP_LOG=" + home + "/kept.log", "LANG=C.UTF-8", "LC_ALL=", "LANGUAGE=",
            // No session bus: the desktop's services must neither be reached
            // nor started.
            "DBUS_SESSION_BUS_ADDRESS=unix:path=" + home + "/no-bus",
            "XDG_RUNTIME_DIR=", "WAYLAND_DISPLAY=", "STUB_KEY_STORE_DIR=", "LD_LIBRARY_PATH="};
  }

  static testing_support::BuiltRoot* built_;
  static testing_support::XvfbServer* xvfb_;
  ScratchFolder scratch_;
  testing_support::X11Probe x11_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

testing_support::BuiltRoot* DebianRootInstallTest::built_ = nullptr;
testing_support::XvfbServer* DebianRootInstallTest::xvfb_ = nullptr;

TEST_F(DebianRootInstallTest, AWholeInstallationRunsInTheDebian13Root) {
  ASSERT_FALSE(built_->path.empty()) << "no " << kSuite << " root (scripts/make-debian-root):\n" << built_->output;
  for (const auto& line : LinesWith(built_->output, "make-debian-root:")) Say(line);
  Say("the " + std::string(kSuite) + " root " + built_->path + " was ready after " +
      std::to_string(built_->took.count()) + " s");
  ASSERT_FALSE(xvfb_->display().empty()) << "Xvfb did not start (xvfb, scripts/deps)";
  ASSERT_TRUE(x11_.connected());

  const DebianRoot root(built_->path);
  ASSERT_TRUE(root.error().empty()) << root.error();
  EXPECT_NE(ReadTextFile(root.Outside("/etc/os-release")).find("VERSION_CODENAME=trixie"), std::string::npos);
  InstallProgram(root);
  // Every library the first stage links to comes from the root; those of
  // the program it carries it checks itself before it runs it.
  const auto libraries = root.Run({"/usr/bin/ldd", kProgram});
  ASSERT_TRUE(libraries.succeeded()) << libraries.output;
  ASSERT_TRUE(LinesWith(libraries.output, "not found").empty()) << libraries.output;
  EXPECT_TRUE(LinesWith(libraries.output, "libgtk-3").empty()) << libraries.output;
  for (const auto& line : LinesWith(libraries.output, "libcurl")) Say("the first stage, inside the root: " + line);
  MakeAccount(root);
  fs::create_directories(root.Outside("/etc/polkit-1/rules.d"));
  WriteTextFile(root.Outside("/etc/polkit-1/rules.d/10-stub-test.rules"), kRootSideRules);
  MakePackage();
  RestartService({kPackagePath + ",rate=1000000"});

  // The root's own system bus and polkit authority.
  fs::create_directories(root.Outside("/run/dbus"));
  const auto bus = root.Start({"/usr/bin/dbus-daemon", "--system", "--nofork", "--nopidfile"}, {});
  const std::string socket = root.Outside("/run/dbus/system_bus_socket");
  // polkitd ends at once when it finds no system bus to connect to, which a
  // loaded machine's bus may not have made yet.
  ASSERT_TRUE(x11_.WaitUntil([&] { return NameOwnedOnBus(socket, "org.freedesktop.DBus"); }, std::chrono::seconds(30)))
      << "the root's system bus did not answer";
  // As its service runs it on that release: the bus lets only that account
  // own the authority's name.
  uid_t polkitdUid = 0;
  gid_t polkitdGid = 0;
  ASSERT_TRUE(AccountIds(root, "polkitd", polkitdUid, polkitdGid)) << "the root has no polkitd account";
  const auto polkitd = root.Start({"/usr/lib/polkit-1/polkitd", "--no-debug"}, {}, polkitdUid, polkitdGid);
  ASSERT_TRUE(
      x11_.WaitUntil([&] { return NameOwnedOnBus(socket, "org.freedesktop.PolicyKit1"); }, std::chrono::seconds(30)))
      << "the root's polkitd did not take its name on the root's system bus";
  const testing_support::WindowManager windowManager(root.Enter());
  ASSERT_TRUE(windowManager.ready()) << "the root's openbox did not start";

  Say("started " + std::string(kProgram) + " inside the root as " + kAccount);
  const auto installer = root.Start({kProgram}, Environment(), uid_, gid_);
  Window window = None;
  ASSERT_TRUE(x11_.WaitUntil([&] {
    window = x11_.FindManagedWindow(STUB_WINDOW_CLASS);
    return window != None && x11_.IsShown(window) && x11_.PlacementOf(window).width == 651;
  })) << "the installer's window did not show";
  // The page drawn, and the download on its way: a bar partly filled (a
  // window the page has not painted yet is one colour, "full").
  int length = 0;
  EXPECT_TRUE(x11_.WaitUntil([&] {
    length = testing_support::BarLength(testing_support::ScreenPicture(x11_.display()), x11_.PlacementOf(window));
    return length > 0 && length < testing_support::kBarWidth;
  })) << "the progress bar showed no progress on its way";
  Picture("1-download");
  Say("downloading: the progress bar is " + std::to_string(length) + " of " +
      std::to_string(testing_support::kBarWidth) + " pixels long");
  EXPECT_TRUE(fs::exists(root.Outside(std::string(kHome) + "/Desktop/" + kLauncher)))
      << "no launcher while the installation runs";
  // It resumes through the user's file, the first stage, never the copy.
  EXPECT_EQ(LinesWith(ReadTextFile(root.Outside(std::string(kHome) + "/Desktop/" + kLauncher)), "Exec="),
            std::vector<std::string>{std::string("Exec=\"") + kProgram + "\""});

  Window setup = None;
  ASSERT_TRUE(x11_.WaitUntil([&] {
    setup = x11_.FindManagedWindowNamed("stubsetup");
    return setup != None && x11_.IsShown(setup);
  })) << "setup's window did not show";
  EXPECT_TRUE(x11_.WaitUntil([&] { return !x11_.IsShown(window); }))
      << "the installer's window stayed on screen over setup's";
  Picture("2-setup");
  x11_.Activate(setup);
  ASSERT_TRUE(x11_.WaitUntil([&] { return x11_.ActiveWindow() == setup; }));
  x11_.PressReturn();
  ASSERT_EQ(installer->WaitForExit(), 0);
  Picture("3-end");

  // The whole package came in one answer, from its first byte.
  std::vector<testing_support::ServedRequest> package;
  for (const auto& request : Service().ServedRequests())
    if (request.target == kPackagePath) package.push_back(request);
  ASSERT_EQ(package.size(), 1u);
  EXPECT_TRUE(package[0].range.empty() || package[0].range.starts_with("bytes=0-")) << package[0].range;
  EXPECT_EQ(package[0].end, "complete");
  EXPECT_EQ(static_cast<std::uintmax_t>(package[0].bytes), fs::file_size(root_ / kPackagePath.substr(1)));
  // Setup ran as root through the root's pkexec, and the version it wrote
  // is the one the store inside the root gives.
  EXPECT_EQ(ReadTextFile(root.Outside(std::string(kSetupRecord) + "/uid")), "0\n");
  EXPECT_EQ(LinesWith(ReadTextFile(root.Outside(std::string(kSetupRecord) + "/args")), "--silent").size(), 1u);
  const auto stored = root.Run({kStubtool, "reg", "get", kVersionKey, "VersionString"});
  EXPECT_EQ(stored.output, std::string(kInstalledVersion) + "\n");
  EXPECT_FALSE(fs::exists(root.Outside(std::string(kHome) + "/Desktop/" + kLauncher)))
      << "the launcher stayed after the installation";

  // The start report as the run's context makes it, and the final one:
  // completed, with the installed version.
  const std::string log = ReadTextFile(root.Outside(std::string(kHome) + "/kept.log"));
  const auto received = ReceivedAtLeast(2);
  ASSERT_EQ(received.size(), 2u) << log;
  EXPECT_EQ(received[0].body, analytics::BuildAnalyticsXml(ContextFromLog(log, 1), true));
  EXPECT_NE(received[1].body.find("<status>completed</status>"), std::string::npos) << received[1].body;
  EXPECT_NE(received[1].body.find(std::string("<productVersion>") + kInstalledVersion + "</productVersion>"),
            std::string::npos)
      << received[1].body;
  Say("the final report: " + received[1].body);
}

}  // namespace
}  // namespace e2e
