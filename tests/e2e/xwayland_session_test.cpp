// The installer in a Wayland session with XWayland, as most desktops run
// one: a compositor of the test's own (weston's headless backend, drawing
// in memory so that its output can be photographed) with its XWayland, and
// both WAYLAND_DISPLAY and DISPLAY in the installer's environment. The
// program asks GDK for X11 first, so its window must come up through
// XWayland; the project's page set then runs there up to the download,
// whose failure's message box the test answers as the compositor's close
// button would.
// gtest before Xlib, whose None macro would break gtest's own None.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
// clang-format on
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/installer_process.h"
#include "e2e/x11_probe.h"
#include "support/random_bytes.h"
#include "support/run_command.h"
#include "support/scratch_folder.h"
#include "support/stub_server_process.h"

namespace {

namespace fs = std::filesystem;
using testing_support::InstallerProcess;
using testing_support::ReadTextFile;
using testing_support::ScratchFolder;
using testing_support::WriteTextFile;

// Until `condition` holds or `limit` has passed; whether it held.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// Whether a compositor answers on the Wayland socket at `path`.
bool WaylandAnswers(const fs::path& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  const bool answered = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return answered;
}

// A Wayland session of the test's own: weston on a runtime folder of its
// own (0700, as a login gives one), its XWayland, and the display name that
// XWayland announces. weston starts XWayland when the first X client
// connects; the session counts as ready once both displays answer.
class WaylandSession {
 public:
  WaylandSession() {
    chmod(runtime_.path().c_str(), 0700);
    weston_ = std::make_unique<InstallerProcess>(
        std::vector<std::string>{"/usr/bin/weston", "--backend=headless-backend.so", "--use-pixman", "--width=1440",
                                 "--height=900", "--xwayland", "--socket=" + std::string(kSocket), "--idle-time=0",
                                 // Lets weston-screenshooter photograph the output.
                                 "--debug", "--log=" + (runtime_ / "weston.log")},
        std::vector<std::string>{"XDG_RUNTIME_DIR=" + runtime_.path(), "WAYLAND_DISPLAY=", "DISPLAY="});
    if (!WaitUntil([&] { return WaylandAnswers(runtime_ / kSocket); })) {
      problem_ = "weston did not answer on its Wayland socket:\n" + ReadTextFile(runtime_ / "weston.log");
      return;
    }
    // The match points into `log`, which must outlive it.
    std::string log;
    std::smatch match;
    const std::regex announced("xserver listening on display (:[0-9]+)");
    if (!WaitUntil([&] {
          log = ReadTextFile(runtime_ / "weston.log");
          return std::regex_search(log, match, announced);
        })) {
      problem_ = "weston announced no X display (xwayland, scripts/deps):\n" + ReadTextFile(runtime_ / "weston.log");
      return;
    }
    display_ = match[1].str();
    // This first connection starts XWayland.
    Display* x = nullptr;
    WaitUntil([&] { return (x = XOpenDisplay(display_.c_str())) != nullptr; });
    if (!x) {
      problem_ = "XWayland did not answer on " + display_ + ":\n" + ReadTextFile(runtime_ / "weston.log");
      return;
    }
    XCloseDisplay(x);
  }
  // weston ends XWayland and removes its display's lock and sockets when
  // asked to end; the process group is killed only when it does not.
  ~WaylandSession() {
    kill(weston_->pid(), SIGTERM);
    weston_->WaitForExit(std::chrono::seconds(10));
  }
  WaylandSession(const WaylandSession&) = delete;
  WaylandSession& operator=(const WaylandSession&) = delete;

  // Empty when both displays answer, else what went wrong.
  const std::string& problem() const { return problem_; }
  // What a desktop session gives the programs started in it.
  std::vector<std::string> Environment() const {
    return {"XDG_RUNTIME_DIR=" + runtime_.path(), "WAYLAND_DISPLAY=" + std::string(kSocket), "DISPLAY=" + display_,
            "GDK_BACKEND="};
  }
  const std::string& display() const { return display_; }

  // The compositor's whole output as weston-screenshooter takes it, written
  // to `png`; false when it could not.
  bool Photograph(const fs::path& png) const {
    ScratchFolder folder;
    std::string command = "cd '" + folder.path() + "' && env";
    for (const std::string& entry : Environment())
      if (entry.back() != '=') command += " '" + entry + "'";
    const auto run = testing_support::RunCommand(command + " weston-screenshooter");
    if (run.exitCode != 0) return false;
    for (const auto& entry : fs::directory_iterator(folder.path())) {
      fs::create_directories(png.parent_path());
      fs::copy_file(entry.path(), png, fs::copy_options::overwrite_existing);
      return true;
    }
    return false;
  }

 private:
  static constexpr char kSocket[] = "stub-test-xwayland";
  ScratchFolder runtime_;
  std::unique_ptr<InstallerProcess> weston_;
  std::string problem_;
  std::string display_;
};

// The X side of the session, as another X client sees it. weston's window
// manager keeps no _NET_CLIENT_LIST and reparents every client window into
// a frame of its own, so windows are found by walking the tree (whose
// windows may go meanwhile: the X11 probe ignores BadWindow). Positions are
// in root coordinates, which weston keeps equal to its output's.
class XWaylandProbe : public testing_support::X11Probe {
 public:
  explicit XWaylandProbe(const std::string& display) : X11Probe(display.c_str()) {}

  // The viewable client window of `windowClass` that is (a dialog) or is
  // not (the main window) transient for another; None without one.
  Window Find(const char* windowClass, bool dialog) {
    XSync(display(), False);
    return FindBelow(DefaultRootWindow(display()), windowClass, dialog);
  }

  // How many of the window's pixels its bounding shape leaves out (0 for a
  // window without a shape).
  long PixelsShapedOut(Window window) {
    const Placement placement = PlacementOf(window);
    int count = 0, ordering = 0;
    XRectangle* rectangles = XShapeGetRectangles(display(), window, ShapeBounding, &count, &ordering);
    // The rectangles of a shape never overlap.
    long inside = 0;
    for (int k = 0; k < count; ++k) {
      const long left = std::max<long>(rectangles[k].x, 0), top = std::max<long>(rectangles[k].y, 0);
      const long right = std::min<long>(rectangles[k].x + rectangles[k].width, placement.width);
      const long bottom = std::min<long>(rectangles[k].y + rectangles[k].height, placement.height);
      if (right > left && bottom > top) inside += (right - left) * (bottom - top);
    }
    if (rectangles) XFree(rectangles);
    return count == 0 ? 0 : static_cast<long>(placement.width) * placement.height - inside;
  }

  // The window's own pixels as XWayland holds them, as 0xRRGGBB; empty when
  // it could not read them.
  std::vector<std::uint32_t> PixelsOf(Window window, const Placement& placement) {
    std::vector<std::uint32_t> pixels;
    XImage* image = XGetImage(display(), window, 0, 0, placement.width, placement.height, AllPlanes, ZPixmap);
    if (!image) return pixels;
    pixels.reserve(static_cast<std::size_t>(placement.width) * placement.height);
    for (int y = 0; y < placement.height; ++y)
      for (int x = 0; x < placement.width; ++x)
        pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y) & 0xFFFFFF));
    XDestroyImage(image);
    return pixels;
  }

  // What a window manager sends when its user clicks a window's close
  // button: WM_DELETE_WINDOW, to the window itself. weston's window manager
  // does so from its frames, and takes no _NET_CLOSE_WINDOW from others.
  void AskToClose(Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display(), "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display(), "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display(), window, False, NoEventMask, &event);
    XSync(display(), False);
  }

 private:
  Window FindBelow(Window parent, const char* windowClass, bool dialog) {
    Window root = None, up = None, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display(), parent, &root, &up, &children, &count)) return None;
    Window found = None;
    for (unsigned int k = 0; k < count && found == None; ++k) {
      XClassHint hint{};
      if (XGetClassHint(display(), children[k], &hint)) {
        Window owner = None;
        XWindowAttributes attributes;
        const bool transient = XGetTransientForHint(display(), children[k], &owner) && owner != None;
        if (hint.res_class && std::strcmp(hint.res_class, windowClass) == 0 && transient == dialog &&
            XGetWindowAttributes(display(), children[k], &attributes) && attributes.map_state == IsViewable)
          found = children[k];
        XFree(hint.res_name);
        XFree(hint.res_class);
      }
      if (found == None) found = FindBelow(children[k], windowClass, dialog);
    }
    if (children) XFree(children);
    return found;
  }
};

// A PNG read back as 0xRRGGBB pixels.
class Picture {
 public:
  explicit Picture(const fs::path& png) : pixels_(gdk_pixbuf_new_from_file(png.c_str(), nullptr)) {}
  ~Picture() {
    if (pixels_) g_object_unref(pixels_);
  }
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;

  bool read() const { return pixels_ != nullptr; }
  int width() const { return pixels_ ? gdk_pixbuf_get_width(pixels_) : 0; }
  int height() const { return pixels_ ? gdk_pixbuf_get_height(pixels_) : 0; }
  std::uint32_t At(int x, int y) const {
    const guchar* p =
        gdk_pixbuf_get_pixels(pixels_) + y * gdk_pixbuf_get_rowstride(pixels_) + x * gdk_pixbuf_get_n_channels(pixels_);
    return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
  }

 private:
  GdkPixbuf* pixels_;
};

class XWaylandSessionTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists("/usr/bin/weston")) << "weston is not installed (scripts/deps)";
    ASSERT_TRUE(fs::exists("/usr/bin/Xwayland")) << "xwayland is not installed (scripts/deps)";
    session_ = std::make_unique<WaylandSession>();
    ASSERT_TRUE(session_->problem().empty()) << session_->problem();
  }

  // The program with the project's page set, the package's URL pointed at
  // `server`.
  std::string Program(const testing_support::StubServerProcess& server) {
    const fs::path pages = scratch_ / "pages";
    fs::copy(STUB_PAGE_SET_DIR, pages, fs::copy_options::recursive);
    const fs::path params = pages / "js/installparams.js";
    WriteTextFile(params,
                  std::regex_replace(ReadTextFile(params), std::regex("\"DOWNLOAD_URL\": \"[^\"]*\""),
                                     "\"DOWNLOAD_URL\": \"" + server.BaseUrl() + "/${lang}/OstrelPro-${osbits}.zip\""));
    const std::string program = scratch_ / "OstrelProSetup";
    EXPECT_TRUE(testing_support::ExitedWithZero(
        sys::SpawnAndWait(STUBTOOL_PATH, {"stubtool", "pack", "--keep-symbols", STUB_PATH, pages, program})));
    return program;
  }

  ScratchFolder scratch_;
  std::unique_ptr<WaylandSession> session_;
};

// GTK 3 would take Wayland when WAYLAND_DISPLAY is set; the program asks
// for X11 first, so its window is XWayland's: found there by its class,
// sized by the page, shaped by the colour key on the X side, and whole on
// the compositor's output with no key colour there. The page's download fails (the package is not on
// the server), its message box is closed as a user closes it, and the run
// ends cleanly.
TEST_F(XWaylandSessionTest, TheWindowComesUpThroughXWaylandAndThePageRunsToItsEnd) {
  const fs::path served = scratch_ / "served";
  fs::create_directories(served / "en");
  WriteTextFile(served / "en/OstrelPro-64.zip", testing_support::RandomBytes(1 << 20, 7));
  ASSERT_TRUE(testing_support::ExitedWithZero(
      sys::SpawnAndWait(STUBTOOL_PATH, {"stubtool", "meta", served / "en/OstrelPro-64.zip"})));
  testing_support::StubServerOptions options;
  options.root = served;
  options.faults = {"/en/OstrelPro-64.zip.meta,status=404"};
  testing_support::StubServerProcess server(options);
  ASSERT_GT(server.port(), 0) << "stubserver did not start";

  const fs::path home = scratch_ / "home";
  fs::create_directories(home / "Desktop");
  fs::create_directories(home / "tmp");
  WriteTextFile(home / ".config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n");
  const std::string keptLog = scratch_ / "kept.log";
  std::vector<std::string> environment = {"HOME=" + home.string(),
                                          "TMPDIR=" + (home / "tmp").string(),
                                          "XDG_CACHE_HOME=" + (home / ".cache").string(),
                                          "XDG_CONFIG_HOME=" + (home / ".config").string(),
                                          "STUB_KEEP_LOG=" + keptLog,
                                          "LANG=C.UTF-8",
                                          "LC_ALL=",
                                          "LANGUAGE="};
  for (const std::string& entry : session_->Environment()) environment.push_back(entry);
  InstallerProcess installer({Program(server)}, environment);

  XWaylandProbe x(session_->display());
  ASSERT_TRUE(x.connected());
  // The failed download's box is up over the download page: by then Load.html
  // has sized the window and set its colour key, and Download.html has run.
  Window box = None;
  // Without the window itself there either, GDK has taken Wayland: both
  // displays are set, and only the program's order of backends decides.
  ASSERT_TRUE(WaitUntil([&] { return (box = x.Find(STUB_WINDOW_CLASS, true)) != None; }))
      << "no message box came up on XWayland's display " << session_->display() << "; the installer's window is "
      << (x.Find(STUB_WINDOW_CLASS, false) != None ? "there" : "not there either (GDK opened it on Wayland)") << "\n"
      << ReadTextFile(keptLog);
  const Window window = x.Find(STUB_WINDOW_CLASS, false);
  ASSERT_NE(window, None) << "the installer's window is not on XWayland's display";
  EXPECT_EQ(x.Title(box), "Error");
  const auto placement = x.PlacementOf(window);
  EXPECT_EQ(placement.width, 651);
  EXPECT_EQ(placement.height, 414);
  // The key colour around the panel: the shape leaves it out on the X side.
  EXPECT_TRUE(WaitUntil([&] { return x.PixelsShapedOut(window) > 0; }, std::chrono::seconds(30)))
      << "the colour key left the window unshaped";

  // What the compositor shows: the window's own pixels, somewhere on its
  // output. XWayland's coordinates follow weston's placement only a while
  // after it, so the window is looked for in the picture by its header band
  // (the dark gradient with the product's name, which the box never covers
  // here), inside the panel's rounded margins.
  const fs::path output = fs::path(STUB_XWAYLAND_PICTURES) / "weston-output.png";
  ASSERT_TRUE(session_->Photograph(output)) << "weston-screenshooter failed";
  const Picture shown(output);
  ASSERT_TRUE(shown.read());
  const std::vector<std::uint32_t> own = x.PixelsOf(window, placement);
  ASSERT_EQ(own.size(), static_cast<std::size_t>(placement.width) * placement.height);
  constexpr int kMargin = 40, kBandBottom = 130;
  const auto ownAt = [&](int x0, int y0) { return own[static_cast<std::size_t>(y0) * placement.width + x0]; };
  const auto bandSize = [&](int step) {
    return static_cast<long>((kBandBottom - kMargin + step - 1) / step) *
           ((placement.width - 2 * kMargin + step - 1) / step);
  };
  // How many of the band's pixels the picture shows as the window drew
  // them with the window's corner at ox, oy; `enough` ends the count early
  // once it cannot be reached.
  const auto bandMatches = [&](int ox, int oy, int step, long enough) {
    const long all = bandSize(step);
    long equal = 0, missed = 0;
    for (int y0 = kMargin; y0 < kBandBottom; y0 += step) {
      for (int x0 = kMargin; x0 < placement.width - kMargin; x0 += step) {
        if (shown.At(ox + x0, oy + y0) == ownAt(x0, y0)) {
          ++equal;
        } else if (all - ++missed < enough) {
          return equal;
        }
      }
    }
    return equal;
  };
  // About a tenth differ: weston's output is a moment older than the look
  // at the window, and the page redraws meanwhile.
  const long sampled = bandSize(16) * 8 / 10, all = bandSize(1);
  int foundX = -1, foundY = -1;
  for (int oy = 0; oy + placement.height <= shown.height() && foundX < 0; ++oy)
    for (int ox = 0; ox + placement.width <= shown.width() && foundX < 0; ++ox)
      if (shown.At(ox + kMargin, oy + kMargin) == ownAt(kMargin, kMargin) &&
          bandMatches(ox, oy, 16, sampled) >= sampled)
        foundX = ox, foundY = oy;
  ASSERT_GE(foundX, 0) << "the window's pixels are not on weston's output (or not whole on it)";
  const long equal = bandMatches(foundX, foundY, 1, 0);
  EXPECT_GT(equal * 10, all * 8) << equal << " of " << all << " pixels as the window drew them";
  // No key colour on the output: what the X shape leaves out shows what
  // lies beneath. Here XWayland keeps, where a later shape cuts, what the
  // window drew there before (a window shown whole and shaped only then
  // leaves its key colour on the output); the window shows only from its
  // first shaped paint, so the key colour is never drawn where it is cut.
  constexpr std::uint32_t kKeyColour = 0x30659B;  // the product's key, 0x009B6530 as COLORREF
  long keyed = 0;
  for (int y0 = 0; y0 < placement.height; ++y0)
    for (int x0 = 0; x0 < placement.width; ++x0) keyed += shown.At(foundX + x0, foundY + y0) == kKeyColour;
  EXPECT_EQ(keyed, 0) << "the key colour is on weston's output: the window was seen before its shape";
  std::cout << "weston's output: " << output.string() << "; window there at " << foundX << "," << foundY
            << " (XWayland says " << placement.x << "," << placement.y << "); " << equal << " of " << all
            << " header pixels as the window drew them; key-coloured pixels of the window on the output: " << keyed
            << ", left out by the X shape: " << x.PixelsShapedOut(window) << "\n";

  x.AskToClose(box);
  EXPECT_EQ(installer.WaitForExit(), 0);
  const std::string log = ReadTextFile(keptLog);
  EXPECT_NE(log.find("DEBUG] QKWindowSize: 651\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("DEBUG] QKClose\r\n"), std::string::npos) << log;
  EXPECT_TRUE(fs::is_empty(home / "tmp")) << "the private copy was left behind";
  bool metaAsked = false;
  for (const auto& request : server.ServedRequests())
    metaAsked = metaAsked || (request.target == "/en/OstrelPro-64.zip.meta" && request.status == 404);
  EXPECT_TRUE(metaAsked) << "Download.html asked nothing of the server";
}

}  // namespace
