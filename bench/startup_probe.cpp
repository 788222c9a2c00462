// Driver of bench/startup.sh: the time from starting a program to the first
// paint of its page, seen from outside as a user would see it, the same way
// for every program: the first moment the screen holds a patch of a colour
// that only the painted page has. It runs an X server of its own (the tests'
// Xvfb on a display number no one holds) with a window manager, and watches
// the whole screen through the X DAMAGE extension: every change of any
// window's pixels is reported, and the changed area is read back and looked
// at for that colour.
//
// The programs run in turn, RUNS rounds of each, every run with TMPDIR,
// HOME and the XDG folders fresh and empty, in a process group of its own;
// when its page has been seen the run's group is killed, and whatever it
// started that left the group (this driver is their subreaper) as well,
// before the next run starts. As root the runs share a network namespace of
// the driver's own, so that a program's single-instance name, an abstract
// socket, cannot meet one of another program on the machine.
//
//   startup_probe RUNS RRGGBB -- NAME PROGRAM [ARGUMENT...] [-- NAME PROGRAM [ARGUMENT...]]...
//
// One line per run: `run=K program=NAME first_paint_ms=X`. With
// STARTUP_PROBE_TRACE=1 every change of the screen is printed as well.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "probe_runs.h"
#include "support/scratch_folder.h"
#include "support/window_manager.h"
#include "support/xvfb_server.h"

namespace {

using namespace bench;

// A patch this large is a painted page, not a stray pixel of an icon or an
// antialiased edge that happens to come out in the page's colour.
constexpr long kPatchPixels = 256;
constexpr auto kPaintLimit = std::chrono::seconds(20);
// Runs whose page was never seen while the program kept running: each is
// reported and made again, up to this many in all.
constexpr int kMissesAllowed = 3;

bool Tracing() {
  const char* trace = std::getenv("STARTUP_PROBE_TRACE");
  return trace && *trace == '1';
}

double MillisecondsSince(Clock::time_point start, Clock::time_point end = Clock::now()) {
  return std::chrono::duration<double, std::milli>(end - start).count();
}

// The screen through its root window: every window's pixels as shown.
class ScreenWatch {
 public:
  explicit ScreenWatch(std::uint32_t rgb) : display_(XOpenDisplay(nullptr)) {
    if (!display_) return;
    int errorBase = 0;
    if (!XDamageQueryExtension(display_, &damageEvent_, &errorBase)) return;
    root_ = DefaultRootWindow(display_);
    width_ = DisplayWidth(display_, DefaultScreen(display_));
    height_ = DisplayHeight(display_, DefaultScreen(display_));
    const Visual* visual = DefaultVisual(display_, DefaultScreen(display_));
    pixel_ = Scale(rgb >> 16, visual->red_mask) | Scale(rgb >> 8, visual->green_mask) | Scale(rgb, visual->blue_mask);
    mask_ = visual->red_mask | visual->green_mask | visual->blue_mask;
    // Damage to the root includes that of every window on it.
    damage_ = XDamageCreate(display_, root_, XDamageReportRawRectangles);
    XSync(display_, False);
  }
  ~ScreenWatch() {
    if (damage_) XDamageDestroy(display_, damage_);
    if (display_) XCloseDisplay(display_);
  }
  ScreenWatch(const ScreenWatch&) = delete;
  ScreenWatch& operator=(const ScreenWatch&) = delete;

  bool ready() const { return damage_ != 0; }

  // How many pixels of the colour the screen shows now.
  long CountOnScreen() { return Count(0, 0, width_, height_); }

  // Forgets every change so far: the next one reported is a new one.
  void Forget() {
    XSync(display_, False);
    while (XPending(display_)) {
      XEvent event;
      XNextEvent(display_, &event);
    }
    XDamageSubtract(display_, damage_, None, None);
    XSync(display_, False);
  }

  // Waits up to `timeout` for changes; when some came, whether the area
  // they cover now holds a patch of the colour.
  bool ChangedToColour(std::chrono::milliseconds timeout, Clock::time_point start) {
    if (!XPending(display_)) {
      pollfd fd{ConnectionNumber(display_), POLLIN, 0};
      if (poll(&fd, 1, static_cast<int>(timeout.count())) <= 0) return false;
    }
    int left = width_, top = height_, right = 0, bottom = 0;
    while (XPending(display_)) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type != damageEvent_ + XDamageNotify) continue;
      const auto& area = reinterpret_cast<XDamageNotifyEvent&>(event).area;
      left = std::min<int>(left, area.x);
      top = std::min<int>(top, area.y);
      right = std::max<int>(right, area.x + area.width);
      bottom = std::max<int>(bottom, area.y + area.height);
    }
    XDamageSubtract(display_, damage_, None, None);
    left = std::max(left, 0), top = std::max(top, 0);
    right = std::min(right, width_), bottom = std::min(bottom, height_);
    if (left >= right || top >= bottom) return false;
    unsigned long common = 0;
    const long count = Count(left, top, right - left, bottom - top, &common);
    if (Tracing())
      std::fprintf(stderr, "  %8.1f ms: %dx%d+%d+%d changed, %ld pixels of the colour, mostly %06lX\n",
                   MillisecondsSince(start), right - left, bottom - top, left, top, count, common);
    return count >= kPatchPixels;
  }

 private:
  static unsigned long Scale(std::uint32_t channel, unsigned long mask) {
    if (mask == 0) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    const unsigned long top = mask >> shift;
    return (((channel & 0xff) * top + 127) / 255) << shift;
  }

  // The pixels of the colour in the area; `common`, when asked for, gets
  // the pixel value the area holds most.
  long Count(int x, int y, int width, int height, unsigned long* common = nullptr) {
    XImage* image = XGetImage(display_, root_, x, y, width, height, AllPlanes, ZPixmap);
    if (!image) return 0;
    long count = 0;
    std::map<unsigned long, long> histogram;
    for (int row = 0; row < height; ++row) {
      for (int column = 0; column < width; ++column) {
        const unsigned long pixel = XGetPixel(image, column, row) & mask_;
        if (pixel == pixel_) ++count;
        if (common) ++histogram[pixel];
      }
    }
    XDestroyImage(image);
    if (common && !histogram.empty())
      *common = std::max_element(histogram.begin(), histogram.end(), [](const auto& a, const auto& b) {
                  return a.second < b.second;
                })->first;
    return count;
  }

  Display* display_;
  int damageEvent_ = 0;
  Window root_ = None;
  int width_ = 0, height_ = 0;
  unsigned long pixel_ = 0, mask_ = 0;
  Damage damage_ = 0;
};

struct RunResult {
  std::optional<double> elapsedMs;
  // Without a time: whether the program was still running at the limit.
  bool missed = false;
};

// The time to the first patch of the colour, or nothing with the reason on
// standard error.
RunResult TimeFirstPaint(ScreenWatch& screen, const Program& program, const RunFolders& folders,
                         const std::set<pid_t>& kept) {
  // The run before has gone, and its window with it.
  for (const auto limit = Clock::now() + kEndLimit; screen.CountOnScreen() > 0;) {
    if (Clock::now() > limit) {
      std::fprintf(stderr, "startup_probe: the screen still shows the colour before %s starts\n", program.name.c_str());
      return {};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  screen.Forget();
  const Clock::time_point start = Clock::now();
  const pid_t pid = Start(program, folders);
  if (pid < 0) {
    std::perror("startup_probe: fork");
    return {};
  }
  std::optional<double> elapsed;
  bool ended = false;
  while (!elapsed && !ended && Clock::now() - start < kPaintLimit) {
    if (screen.ChangedToColour(std::chrono::milliseconds(20), start)) {
      elapsed = MillisecondsSince(start);
    } else {
      int status = 0;
      ended = waitpid(pid, &status, WNOHANG) == pid;
    }
  }
  if (!EndRun(pid, kept)) std::fprintf(stderr, "startup_probe: %s's processes would not end\n", program.name.c_str());
  if (!elapsed) {
    std::fprintf(stderr, "startup_probe: %s %s before its page was seen; its output:\n%s\n", program.name.c_str(),
                 ended ? "ended" : "timed out", Tail(folders.path() + "/output.log").c_str());
  }
  return {elapsed, !elapsed && !ended};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6 || std::strcmp(argv[3], "--") != 0) {
    std::fprintf(stderr, "usage: startup_probe RUNS RRGGBB -- NAME PROGRAM [ARGUMENT...] [-- NAME PROGRAM ...]...\n");
    return 2;
  }
  const int runs = std::atoi(argv[1]);
  const std::uint32_t rgb = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 16));
  std::vector<Program> programs;
  for (int k = 3; k < argc; ++k) {
    if (std::strcmp(argv[k], "--") == 0) {
      programs.emplace_back();
    } else if (programs.back().name.empty()) {
      programs.back().name = argv[k];
    } else {
      programs.back().argv.emplace_back(argv[k]);
    }
  }
  for (const Program& program : programs) {
    if (program.argv.empty()) {
      std::fprintf(stderr, "startup_probe: %s has no program\n", program.name.c_str());
      return 2;
    }
  }

  // Whatever a run starts and leaves behind comes to us.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  testing_support::XvfbServer xvfb;
  if (xvfb.display().empty()) {
    std::fprintf(stderr, "startup_probe: Xvfb did not start (scripts/deps installs it)\n");
    return 1;
  }
  testing_support::WindowManager windowManager;
  if (!windowManager.ready()) {
    std::fprintf(stderr, "startup_probe: openbox did not start (scripts/deps installs it)\n");
    return 1;
  }
  const std::vector<pid_t> servers = ChildrenOf(getpid());
  const std::set<pid_t> kept(servers.begin(), servers.end());
  if (const std::string error = EnterOwnNetworkNamespace(); !error.empty())
    std::fprintf(stderr,
                 "startup_probe: no network namespace of its own (%s): a program's instance running elsewhere "
                 "would take its single-instance name\n",
                 error.c_str());
  ScreenWatch screen(rgb);
  if (!screen.ready()) {
    std::fprintf(stderr, "startup_probe: the X server has no DAMAGE extension\n");
    return 1;
  }
  testing_support::ScratchFolder scratch;
  std::printf("display %s, %zu programs, %d runs each, colour #%06X\n", xvfb.display().c_str(), programs.size(), runs,
              rgb);
  std::fflush(stdout);
  int misses = 0;
  for (int run = 1; run <= runs; ++run) {
    for (const Program& program : programs) {
      RunResult result;
      for (int attempt = 1; !result.elapsedMs; ++attempt) {
        const RunFolders folders(scratch.path(),
                                 "run-" + std::to_string(run) + "-" + std::to_string(attempt) + "-" + program.name);
        if (Tracing()) std::fprintf(stderr, "run %d, %s:\n", run, program.name.c_str());
        result = TimeFirstPaint(screen, program, folders, kept);
        if (!result.elapsedMs && (!result.missed || ++misses > kMissesAllowed)) return 1;
        if (!result.elapsedMs) std::printf("run=%d program=%s missed\n", run, program.name.c_str());
      }
      std::printf("run=%d program=%s first_paint_ms=%.1f\n", run, program.name.c_str(), *result.elapsedMs);
      std::fflush(stdout);
    }
  }
  return 0;
}
