// The tests' own look at their X server, as a user or a window manager
// sees it: the program's window found by its class, its title, whether it
// is minimised or active, and the requests a user makes through the window
// manager (minimise, close).
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace testing_support {

class X11Probe {
 public:
  X11Probe() : display_(XOpenDisplay(nullptr)) {}
  ~X11Probe() {
    if (display_) XCloseDisplay(display_);
  }
  X11Probe(const X11Probe&) = delete;
  X11Probe& operator=(const X11Probe&) = delete;

  bool connected() const { return display_ != nullptr; }

  // The managed window whose WM_CLASS class is `windowClass`; None without.
  Window FindManagedWindow(const char* windowClass) {
    unsigned long count = 0;
    unsigned char* data = RootProperty("_NET_CLIENT_LIST", XA_WINDOW, &count);
    Window found = None;
    for (unsigned long k = 0; k < count && found == None; ++k) {
      const Window window = reinterpret_cast<Window*>(data)[k];
      XClassHint hint{};
      if (XGetClassHint(display_, window, &hint)) {
        if (hint.res_class && std::strcmp(hint.res_class, windowClass) == 0) found = window;
        XFree(hint.res_name);
        XFree(hint.res_class);
      }
    }
    if (data) XFree(data);
    return found;
  }

  std::string Title(Window window) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(display_, window, Intern("_NET_WM_NAME"), 0, 1024, False, Intern("UTF8_STRING"), &type,
                           &format, &count, &after, &data) == Success &&
        data && format == 8)
      title.assign(reinterpret_cast<char*>(data), count);
    if (data) XFree(data);
    return title;
  }

  // WM_STATE says IconicState: the window manager has minimised it.
  bool IsIconic(Window window) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom wmState = Intern("WM_STATE");
    bool iconic = false;
    if (XGetWindowProperty(display_, window, wmState, 0, 2, False, wmState, &type, &format, &count, &after, &data) ==
            Success &&
        data && format == 32 && count >= 1)
      iconic = reinterpret_cast<long*>(data)[0] == IconicState;
    if (data) XFree(data);
    return iconic;
  }

  Window ActiveWindow() {
    unsigned long count = 0;
    unsigned char* data = RootProperty("_NET_ACTIVE_WINDOW", XA_WINDOW, &count);
    const Window active = count == 1 ? reinterpret_cast<Window*>(data)[0] : None;
    if (data) XFree(data);
    return active;
  }

  // As a user's minimise: the request goes to the window manager.
  void Iconify(Window window) {
    XIconifyWindow(display_, window, DefaultScreen(display_));
    XSync(display_, False);
  }

  // As a user's close button: the window manager asks the program.
  void Close(Window window) { SendToRoot(window, Intern("_NET_CLOSE_WINDOW"), {CurrentTime, 2}); }

  // The managed window of `windowClass` once its title is `title`; None when
  // none shows within `limit`.
  Window WaitForWindowTitled(const char* windowClass, const std::string& title,
                             std::chrono::seconds limit = std::chrono::seconds(60)) {
    Window window = None;
    const bool shown = WaitUntil(
        [&] {
          window = FindManagedWindow(windowClass);
          return window != None && Title(window) == title;
        },
        limit);
    return shown ? window : None;
  }

  // Until `condition` holds or `limit` has passed; whether it held.
  bool WaitUntil(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
      XSync(display_, False);
      if (condition()) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

 private:
  Atom Intern(const char* name) { return XInternAtom(display_, name, False); }

  unsigned char* RootProperty(const char* name, Atom type, unsigned long* count) {
    Atom actual = None;
    int format = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    *count = 0;
    if (XGetWindowProperty(display_, DefaultRootWindow(display_), Intern(name), 0, 1024, False, type, &actual, &format,
                           count, &after, &data) != Success ||
        format != 32) {
      *count = 0;
    }
    return data;
  }

  void SendToRoot(Window window, Atom message, std::initializer_list<long> values) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = message;
    event.xclient.format = 32;
    int k = 0;
    for (long value : values) event.xclient.data.l[k++] = value;
    XSendEvent(display_, DefaultRootWindow(display_), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync(display_, False);
  }

  Display* display_;
};

}  // namespace testing_support
