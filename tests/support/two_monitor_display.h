// A display of its own whose screen RandR splits into two monitors side by
// side, opened by GDK beside the program's default display, with the
// pointer placed where a test wants it.
//
// Xvfb has one RandR output per X screen, and GDK counts a monitor only
// with a connected output of its own: the server gets a second X screen,
// which nothing uses, and the right-hand monitor of screen 0 borrows that
// screen's output. The monitors exist before GDK opens the display, so GDK
// reads them as it opens it and no change has to be waited for.
//
// Include after gtest (Xlib's macros would rewrite its names).
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <gdk/gdk.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "support/scratch_folder.h"
#include "support/xvfb_server.h"

namespace testing_support {

class TwoMonitorDisplay {
 public:
  // Two monitors of monitorWidth x height: the left one at x 0, the right
  // one at x monitorWidth. The program's DISPLAY stays as it was.
  TwoMonitorDisplay(int monitorWidth, int height) {
    {
      ScopedEnv keepDisplay("DISPLAY", std::getenv("DISPLAY"));
      server_.emplace(monitorWidth * 2, height, nullptr, "64x64");
    }
    if (server_->display().empty()) {
      error_ = "Xvfb did not start";
      return;
    }
    x_ = XOpenDisplay(server_->display().c_str());
    if (!x_ || ScreenCount(x_) != 2) {
      error_ = "cannot open " + server_->display() + " with two X screens";
      return;
    }
    const bool set =
        AddMonitor("left", 0, 0, monitorWidth, height) && AddMonitor("right", 1, monitorWidth, monitorWidth, height);
    XSync(x_, False);
    int count = 0;
    if (XRRMonitorInfo* monitors = XRRGetMonitors(x_, RootWindow(x_, 0), True, &count)) XRRFreeMonitors(monitors);
    if (!set || count != 2) {
      error_ = "RandR did not take the two monitors (" + std::to_string(count) + " active)";
      return;
    }
    gdk_ = gdk_display_open(server_->display().c_str());
    if (!gdk_ || gdk_display_get_n_monitors(gdk_) != 2) {
      error_ = "GDK does not see the two monitors";
    }
  }
  ~TwoMonitorDisplay() {
    if (gdk_) gdk_display_close(gdk_);
    if (x_) XCloseDisplay(x_);
  }
  TwoMonitorDisplay(const TwoMonitorDisplay&) = delete;
  TwoMonitorDisplay& operator=(const TwoMonitorDisplay&) = delete;

  // Empty when the display is ready, else what went wrong.
  const std::string& error() const { return error_; }
  GdkDisplay* display() const { return gdk_; }

  // Moves the pointer to (x, y) of screen 0. XSync returns once the server
  // has moved it: any query after that sees it there.
  void MovePointer(int x, int y) {
    XWarpPointer(x_, 0, RootWindow(x_, 0), 0, 0, 0, 0, x, y);
    XSync(x_, False);
  }

 private:
  // A monitor of screen 0 at (left, 0) on the first RandR output of X screen
  // `outputScreen`, at 96 DPI.
  bool AddMonitor(const char* name, int outputScreen, int left, int width, int height) {
    XRRScreenResources* resources = XRRGetScreenResources(x_, RootWindow(x_, outputScreen));
    if (!resources) return false;
    const bool hasOutput = resources->noutput > 0;
    if (hasOutput) {
      XRRMonitorInfo* monitor = XRRAllocateMonitor(x_, 1);
      monitor->name = XInternAtom(x_, name, False);
      monitor->primary = outputScreen == 0;
      monitor->x = left;
      monitor->y = 0;
      monitor->width = width;
      monitor->height = height;
      monitor->mwidth = width * 254 / 960;
      monitor->mheight = height * 254 / 960;
      monitor->outputs[0] = resources->outputs[0];
      XRRSetMonitor(x_, RootWindow(x_, 0), monitor);
      XRRFreeMonitors(monitor);
    }
    XRRFreeScreenResources(resources);
    return hasOutput;
  }

  std::optional<XvfbServer> server_;
  Display* x_ = nullptr;
  GdkDisplay* gdk_ = nullptr;
  std::string error_;
};

}  // namespace testing_support
