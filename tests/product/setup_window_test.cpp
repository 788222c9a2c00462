// The installer's window makes way for setup's own: on an X server and under
// a window manager of the program's own, with setup started through pkexec.
#include <gtest/gtest.h>

// After gtest: Xlib defines None and Bool as macros.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>

#include "product/setup_run.h"
#include "product/setup_runner.h"
#include "support/polkit_authority.h"
#include "support/scratch_folder.h"
#include "support/window_manager.h"
#include "support/xvfb_server.h"

extern char** environ;

namespace product {
namespace {

using pagecodes::InstallResult;
using product_tests::OpenToEveryone;
using product_tests::RunSetupInChild;
using product_tests::WriteSetupScript;
using testing_support::ScratchFolder;

using product_tests::kAccount;
using product_tests::kRules;

// A viewable window anywhere below `window` whose WM_CLASS instance is `name`.
bool HasViewableWindow(Display* display, Window window, const char* name) {
  XWindowAttributes attributes;
  if (XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable) {
    XClassHint hint{};
    if (XGetClassHint(display, window, &hint)) {
      const bool match = hint.res_name && std::string(hint.res_name) == name;
      XFree(hint.res_name);
      XFree(hint.res_class);
      if (match) return true;
    }
  }
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, window, &root, &parent, &children, &count)) return false;
  bool found = false;
  for (unsigned int k = 0; k < count && !found; ++k) found = HasViewableWindow(display, children[k], name);
  if (children) XFree(children);
  return found;
}

// Waits, by the server's events, until a window of that name is viewable.
bool AwaitWindow(const char* name) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask | PropertyChangeMask);
  XSync(display, False);
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool found = false;
  while (!(found = HasViewableWindow(display, DefaultRootWindow(display), name)) &&
         std::chrono::steady_clock::now() < limit) {
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    if (!XPending(display)) poll(&fd, 1, 1000);
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
    }
  }
  XCloseDisplay(display);
  return found;
}

class SetupWindow : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    xvfb_ = std::make_unique<testing_support::XvfbServer>();
    windowManager_ = std::make_unique<testing_support::WindowManager>();
    authority_ = std::make_unique<testing_support::PolkitAuthority>(kRules);
  }
  static void TearDownTestSuite() {
    authority_.reset();
    windowManager_.reset();
    xvfb_.reset();
  }
  void SetUp() override {
    ASSERT_FALSE(xvfb_->display().empty()) << "Xvfb did not start";
    ASSERT_TRUE(windowManager_->ready()) << "the window manager did not start";
    ASSERT_TRUE(authority_->error().empty()) << authority_->error();
    ASSERT_TRUE(testing_support::EnsureTestAccount(kAccount, uid_, gid_)) << "no account " << kAccount;
  }

  static std::unique_ptr<testing_support::XvfbServer> xvfb_;
  static std::unique_ptr<testing_support::WindowManager> windowManager_;
  static std::unique_ptr<testing_support::PolkitAuthority> authority_;
  ScratchFolder scratch_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

std::unique_ptr<testing_support::XvfbServer> SetupWindow::xvfb_;
std::unique_ptr<testing_support::WindowManager> SetupWindow::windowManager_;
std::unique_ptr<testing_support::PolkitAuthority> SetupWindow::authority_;

TEST_F(SetupWindow, HiddenOnceSetupsWindowIsShownAndNotForAnotherProgramsWindow) {
  // A window of a program outside setup's process tree, as an
  // authentication agent's prompt is, is on screen all along.
  pid_t prompt = -1;
  const char* promptArgs[] = {"xmessage", "-name", "stubprompt", "Authenticate", nullptr};
  ASSERT_EQ(posix_spawnp(&prompt, "xmessage", nullptr, nullptr, const_cast<char**>(promptArgs), environ), 0);
  ASSERT_TRUE(AwaitWindow("stubprompt"));

  // Setup shows its window only once told to, and the runner tells us when
  // it considers setup started: a hide before that window is caught by the
  // probe, whatever the timing.
  const std::string show = scratch_ / "show.fifo";
  const std::string done = scratch_ / "done.fifo";
  for (const auto& fifo : {show, done}) {
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    chmod(fifo.c_str(), 0666);
  }
  const std::string folder = scratch_ / "stub-granted/win";
  WriteSetupScript(folder, scratch_ / "record", 0,
                   "read go < '" + show +
                       "'\n"
                       "xmessage -name stubsetup Installing &\n"
                       "read finished < '" +
                       done +
                       "'\n"
                       "kill $!\n"
                       "exit 0\n");
  OpenToEveryone(scratch_.path(), folder);

  SetupRequest request;
  product_tests::PackSetupPackage(request, folder, folder + ".zip");
  request.runGuid = "{0F0E0D0C-0B0A-4908-8706-050403020100}";
  request.setupLogFolder = scratch_ / "logs";
  std::filesystem::create_directories(request.setupLogFolder);
  chown(request.setupLogFolder.c_str(), uid_, gid_);
  int showFd = -1, doneFd = -1;
  product_tests::SetupHooks hooks;
  hooks.prepare = [&] {
    // Held open for reading and writing, so that a line written before
    // setup reads it waits in the pipe.
    showFd = open(show.c_str(), O_RDWR | O_CLOEXEC);
    doneFd = open(done.c_str(), O_RDWR | O_CLOEXEC);
  };
  hooks.onLogFile = [&](const std::string& path) {
    if (path.ends_with(".log.txt.xml")) (void)!write(showFd, "go\n", 3);
  };
  hooks.onHide = [&] {
    Display* display = XOpenDisplay(nullptr);
    const bool shown = display && HasViewableWindow(display, DefaultRootWindow(display), "stubsetup");
    if (display) XCloseDisplay(display);
    (void)!write(doneFd, "done\n", 5);
    return std::string(shown ? "while setup's window is shown" : "before setup's window");
  };
  const auto run = RunSetupInChild(request, hooks, std::make_pair(uid_, gid_));
  kill(prompt, SIGTERM);
  waitpid(prompt, nullptr, 0);

  ASSERT_FALSE(run.childFailed);
  EXPECT_EQ(run.result, InstallResult::kCompleted);
  ASSERT_EQ(run.events.size(), 3u);
  EXPECT_EQ(run.events[1], run.events[0] + ".log.txt.xml");
  EXPECT_EQ(run.events[2], "hide while setup's window is shown");
}

}  // namespace
}  // namespace product
