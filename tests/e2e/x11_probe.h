// The tests' own look at their X server, as a user or a window manager
// sees it: the program's window found by its class, its dialogs, its title,
// where it is and whether it is shown, minimised or active; the requests a
// user makes through the window manager (minimise, close) and a key press.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace testing_support {

// Other programs' windows come and go between a listing and the next
// question about one of them; Xlib's own handler would end the test at the
// first BadWindow, so while this lives a question about a window that went
// simply fails (every caller reads a failed request as "no such window").
// Other errors go to the handler that was set before.
class VanishedWindowsIgnored {
 public:
  VanishedWindowsIgnored() : previous_(XSetErrorHandler(Ignore)) { Previous() = previous_; }
  ~VanishedWindowsIgnored() { XSetErrorHandler(previous_); }
  VanishedWindowsIgnored(const VanishedWindowsIgnored&) = delete;
  VanishedWindowsIgnored& operator=(const VanishedWindowsIgnored&) = delete;

 private:
  static XErrorHandler& Previous() {
    static XErrorHandler handler = nullptr;
    return handler;
  }
  static int Ignore(Display* display, XErrorEvent* event) {
    if (event->error_code == BadWindow) return 0;
    return Previous() ? Previous()(display, event) : 0;
  }

  XErrorHandler previous_;
};

class X11Probe {
 public:
  // The display named `name`; DISPLAY's without one.
  explicit X11Probe(const char* name = nullptr) : display_(XOpenDisplay(name)) {}
  ~X11Probe() {
    if (display_) XCloseDisplay(display_);
  }
  X11Probe(const X11Probe&) = delete;
  X11Probe& operator=(const X11Probe&) = delete;

  bool connected() const { return display_ != nullptr; }

  // The managed top-level window whose WM_CLASS class is `windowClass` (a
  // program's dialogs share its class, and are left out); None without.
  Window FindManagedWindow(const char* windowClass) {
    return FindManaged([&](Window window, const XClassHint& hint) {
      return hint.res_class && std::strcmp(hint.res_class, windowClass) == 0 && TransientFor(window) == None;
    });
  }

  // A managed dialog of `windowClass`: a window that the program made
  // transient for another of its own.
  Window FindDialog(const char* windowClass) {
    return FindManaged([&](Window window, const XClassHint& hint) {
      return hint.res_class && std::strcmp(hint.res_class, windowClass) == 0 && TransientFor(window) != None;
    });
  }

  // The dialog of `windowClass` titled `title`, for when a program shows two
  // at once; None without.
  Window FindDialogTitled(const char* windowClass, const std::string& title) {
    return FindManaged([&](Window window, const XClassHint& hint) {
      return hint.res_class && std::strcmp(hint.res_class, windowClass) == 0 && TransientFor(window) != None &&
             Title(window) == title;
    });
  }

  // The managed window whose WM_CLASS instance is `name`, as `-name` gives
  // an X toolkit program.
  Window FindManagedWindowNamed(const char* name) {
    return FindManaged(
        [&](Window, const XClassHint& hint) { return hint.res_name && std::strcmp(hint.res_name, name) == 0; });
  }

  // Mapped, and so on screen (a window hidden by its program is unmapped).
  bool IsShown(Window window) {
    XWindowAttributes attributes;
    return XGetWindowAttributes(display_, window, &attributes) && attributes.map_state == IsViewable;
  }

  // Where the window's inside lies on the screen.
  struct Placement {
    int x = 0, y = 0, width = 0, height = 0;
  };
  Placement PlacementOf(Window window) {
    Placement placement;
    XWindowAttributes attributes;
    Window child = None;
    if (XGetWindowAttributes(display_, window, &attributes) &&
        XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &placement.x, &placement.y,
                              &child)) {
      placement.width = attributes.width;
      placement.height = attributes.height;
    }
    return placement;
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

  // As a user's click on a window: the window manager gives it the focus.
  void Activate(Window window) { SendToRoot(window, Intern("_NET_ACTIVE_WINDOW"), {2, CurrentTime, 0}); }

  // The Return key pressed and let go on the keyboard, into the window that
  // has the focus.
  void PressReturn() { PressKey(XK_Return); }
  // Any key so, named by its key symbol (XK_Tab, ...).
  void PressKey(KeySym symbol) {
    const KeyCode key = XKeysymToKeycode(display_, symbol);
    XTestFakeKeyEvent(display_, key, True, CurrentTime);
    XTestFakeKeyEvent(display_, key, False, CurrentTime);
    XSync(display_, False);
  }

  Display* display() const { return display_; }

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

  Window TransientFor(Window window) {
    Window owner = None;
    return XGetTransientForHint(display_, window, &owner) ? owner : None;
  }

  Window FindManaged(const std::function<bool(Window, const XClassHint&)>& wanted) {
    unsigned long count = 0;
    unsigned char* data = RootProperty("_NET_CLIENT_LIST", XA_WINDOW, &count);
    Window found = None;
    for (unsigned long k = 0; k < count && found == None; ++k) {
      const Window window = reinterpret_cast<Window*>(data)[k];
      XClassHint hint{};
      if (XGetClassHint(display_, window, &hint)) {
        if (wanted(window, hint)) found = window;
        XFree(hint.res_name);
        XFree(hint.res_class);
      }
    }
    if (data) XFree(data);
    return found;
  }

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

  // Set before the display opens, restored after it has closed.
  VanishedWindowsIgnored vanishedWindowsIgnored_;
  Display* display_;
};

}  // namespace testing_support
