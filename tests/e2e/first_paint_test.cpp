// The installer's window as a user sees it start: the real program with its
// own page set, twenty times, under an X server and a window manager of the
// test's own, the screen read back every few milliseconds from the start
// until a second after the window first showed. No picture may show a part of the window
// that is not the panel (the toolkit's empty background, the colour key's
// colour before the key has cut it away), and the first picture that shows
// the window at all already shows the panel.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/installer_desktop.h"
#include "e2e/installer_process.h"
#include "e2e/x11_probe.h"
#include "support/scratch_folder.h"
#include "support/screen_picture.h"
// After gtest: Xlib's macros would rewrite its names.
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing_support::InstallerProcess;
using testing_support::ScratchFolder;
using testing_support::X11Probe;

constexpr int kStarts = 20;
// Pictures are taken from the start until this long after the window first
// showed, and the window shows within the limit (a loaded machine included).
constexpr auto kWatchedAfterFirstSight = std::chrono::milliseconds(1000);
constexpr auto kFirstSightLimit = std::chrono::milliseconds(8000);
// The panel on screen, with its text, once the page has settled.
constexpr auto kSettling = std::chrono::milliseconds(1000);
// A flash is a rectangle: hundreds of pixels at the least. Fewer pixels
// that match neither the desktop nor the settled panel are the edges of
// text that is still being laid out, or the progress text moving on.
constexpr long kForeignPixelsAllowed = 400;
// The first picture with the window in it shows this much of the panel.
constexpr double kPanelShareAtFirstSight = 0.9;
// css/Style.css's page background: the colour key.
constexpr std::uint32_t kKeyColour = 0x30659B;

// The whole screen, as 24-bit RGB values in rows.
struct Frame {
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;
  bool operator==(const Frame& other) const { return pixels == other.pixels; }
};

// Reads the whole screen through a shared-memory image (MIT-SHM): the X
// server writes the picture straight into it, a millisecond or two for the
// screen where a plain XGetImage takes several.
class ScreenReader {
 public:
  explicit ScreenReader(Display* display) : display_(display) {
    if (!XShmQueryExtension(display_)) return;
    const int screen = DefaultScreen(display_);
    image_ = XShmCreateImage(display_, DefaultVisual(display_, screen), DefaultDepth(display_, screen), ZPixmap,
                             nullptr, &segment_, DisplayWidth(display_, screen), DisplayHeight(display_, screen));
    if (!image_) return;
    segment_.shmid =
        shmget(IPC_PRIVATE, static_cast<std::size_t>(image_->bytes_per_line) * image_->height, IPC_CREAT | 0600);
    if (segment_.shmid < 0) return;
    segment_.shmaddr = image_->data = static_cast<char*>(shmat(segment_.shmid, nullptr, 0));
    // Removed at once: it goes when the last of us and the server detaches.
    shmctl(segment_.shmid, IPC_RMID, nullptr);
    if (segment_.shmaddr == reinterpret_cast<char*>(-1)) return;
    segment_.readOnly = False;
    attached_ = XShmAttach(display_, &segment_) && image_->bits_per_pixel == 32;
    XSync(display_, False);
  }
  ~ScreenReader() {
    if (attached_) XShmDetach(display_, &segment_);
    if (segment_.shmaddr && segment_.shmaddr != reinterpret_cast<char*>(-1)) shmdt(segment_.shmaddr);
    if (image_) {
      image_->data = nullptr;
      XDestroyImage(image_);
    }
  }
  ScreenReader(const ScreenReader&) = delete;
  ScreenReader& operator=(const ScreenReader&) = delete;

  bool ready() const { return attached_; }

  Frame Grab() {
    Frame frame;
    if (!attached_ || !XShmGetImage(display_, DefaultRootWindow(display_), image_, 0, 0, AllPlanes)) return frame;
    frame.width = image_->width;
    frame.height = image_->height;
    frame.pixels.resize(static_cast<std::size_t>(frame.width) * frame.height);
    for (int y = 0; y < frame.height; ++y) {
      const auto* row =
          reinterpret_cast<const std::uint32_t*>(image_->data + static_cast<std::size_t>(y) * image_->bytes_per_line);
      for (int x = 0; x < frame.width; ++x)
        frame.pixels[static_cast<std::size_t>(y) * frame.width + x] = row[x] & 0xFFFFFF;
    }
    return frame;
  }

 private:
  Display* display_;
  XImage* image_ = nullptr;
  XShmSegmentInfo segment_{};
  bool attached_ = false;
};

// What one picture shows of the program, against the desktop before the
// start and the settled panel.
struct Judgement {
  long shown = 0;      // pixels that are not the desktop's
  long panel = 0;      // of those, pixels that are the settled panel's
  long foreign = 0;    // pixels that are neither
  long keyColour = 0;  // of the foreign ones, the colour key's
  bool Visible() const { return shown > 0; }
};

Judgement Judge(const Frame& frame, const Frame& desktop, const Frame& settled) {
  Judgement judgement;
  for (std::size_t k = 0; k < frame.pixels.size(); ++k) {
    const std::uint32_t pixel = frame.pixels[k];
    if (pixel == desktop.pixels[k]) continue;
    ++judgement.shown;
    if (pixel == settled.pixels[k]) {
      ++judgement.panel;
    } else {
      ++judgement.foreign;
      if (pixel == kKeyColour) ++judgement.keyColour;
    }
  }
  return judgement;
}

// A picture kept where STUB_TEST_SCREENSHOTS names a folder.
void Keep(Display* display, const std::string& name) {
  const char* folder = std::getenv("STUB_TEST_SCREENSHOTS");
  if (!folder) return;
  const testing_support::ScreenPicture picture(display);
  picture.SaveIn(folder, name);
}

class FirstPaintTest : public testing::Test {
 protected:
  void SetUp() override {
    const std::string problem = desktop_.Problem();
    ASSERT_TRUE(problem.empty()) << problem;
    ASSERT_TRUE(x11_.connected());
    ASSERT_TRUE(screen_.ready()) << "the X server's screen cannot be read through MIT-SHM";
  }

  // A run of the program in folders of its own, with no network, so that
  // it stays on its download page.
  std::unique_ptr<InstallerProcess> Start(int run) {
    const fs::path folder = scratch_ / ("run-" + std::to_string(run));
    fs::create_directories(folder / "tmp");
    fs::create_directories(folder / "home");
    return std::make_unique<InstallerProcess>(
        std::vector<std::string>{STUB_PATH},
        std::vector<std::string>{"TMPDIR=" + (folder / "tmp").string(), "HOME=" + (folder / "home").string(),
                                 "XDG_CACHE_HOME=" + (folder / "home/.cache").string(),
                                 "XDG_CONFIG_HOME=" + (folder / "home/.config").string(), "WAYLAND_DISPLAY="});
  }

  // The desktop as it is before a start: the previous run's window gone.
  Frame Desktop() {
    EXPECT_TRUE(x11_.WaitUntil([&] { return x11_.FindManagedWindow(STUB_WINDOW_CLASS) == None; }));
    Frame before = screen_.Grab();
    // Nothing moves on an empty desktop: two pictures in a row agree.
    for (int k = 0; k < 50; ++k) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      Frame again = screen_.Grab();
      if (again == before) break;
      before = std::move(again);
    }
    return before;
  }

  testing_support::InstallerDesktop desktop_;
  ScratchFolder scratch_;
  X11Probe x11_;
  ScreenReader screen_{x11_.display()};
};

TEST_F(FirstPaintTest, NoStartShowsAnythingButThePanel) {
  for (int run = 1; run <= kStarts; ++run) {
    SCOPED_TRACE("start " + std::to_string(run));
    const Frame desktop = Desktop();
    ASSERT_GT(desktop.width, 0);
    std::vector<std::pair<double, Frame>> pictures;
    auto installer = Start(run);
    const Clock::time_point start = Clock::now();
    std::optional<Clock::time_point> firstSight;
    int taken = 0;
    while (firstSight ? Clock::now() - *firstSight < kWatchedAfterFirstSight
                      : Clock::now() - start < kFirstSightLimit) {
      Frame frame = screen_.Grab();
      ++taken;
      if (!firstSight && !(frame == desktop)) firstSight = Clock::now();
      // Only changes are kept: most pictures repeat the one before.
      if (pictures.empty() || !(frame == pictures.back().second))
        pictures.emplace_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count(),
                              std::move(frame));
    }
    ASSERT_TRUE(firstSight) << "nothing showed within " << kFirstSightLimit.count() << " ms of the start";
    const double watchedMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    // Twice a frame of 60 Hz at least, or a flash of one frame could fall
    // between two pictures: a test that cannot see a flash proves nothing.
    EXPECT_LT(watchedMs / taken, 8.0) << taken << " pictures in " << watchedMs << " ms";
    if (std::getenv("STUB_TEST_SCREENSHOTS"))
      std::printf("start %d: %d pictures in %.0f ms, %zu of them different\n", run, taken, watchedMs, pictures.size());
    std::this_thread::sleep_for(kSettling);
    const Frame settled = screen_.Grab();
    Keep(x11_.display(), "start-" + std::to_string(run) + "-settled");
    const Judgement final = Judge(settled, desktop, settled);
    ASSERT_GT(final.shown, 100000) << "the panel is not on screen " << kSettling.count()
                                   << " ms after the window's pictures were taken";

    bool seen = false;
    for (const auto& [ms, frame] : pictures) {
      const Judgement judgement = Judge(frame, desktop, settled);
      if (!judgement.Visible()) continue;
      EXPECT_LE(judgement.foreign, kForeignPixelsAllowed)
          << "at " << ms << " ms the screen shows " << judgement.foreign << " pixels that are not the panel ("
          << judgement.keyColour << " of them the colour key's #30659B)";
      if (!seen) {
        seen = true;
        EXPECT_GE(static_cast<double>(judgement.panel), kPanelShareAtFirstSight * static_cast<double>(final.shown))
            << "the window's first picture, at " << ms << " ms, shows " << judgement.panel << " of the panel's "
            << final.shown << " pixels";
      }
    }
    installer.reset();
    if (HasFailure()) return;
  }
}

}  // namespace
