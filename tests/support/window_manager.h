// A window manager (openbox) on the test program's own X server, for the
// window tests that minimise, restore, focus, close or move a window: those
// are the window manager's work. Started on $DISPLAY by the program itself,
// stopped with it, and ready only once it manages the screen (it has
// announced itself on the root window as the EWMH says). `inChild` runs in
// the child right before openbox starts (to enter another system's root,
// say); when it fails the manager never starts.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

namespace testing_support {

class WindowManager {
 public:
  explicit WindowManager(const std::function<bool()>& inChild = {}) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return;
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(1);
      const int null = open("/dev/null", O_WRONLY);
      if (null >= 0) {
        dup2(null, 1);
        dup2(null, 2);
      }
      if (inChild && !inChild()) _exit(126);
      execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
      _exit(127);
    }
    if (pid_ > 0) {
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!(ready_ = Announced(display)) && std::chrono::steady_clock::now() < limit &&
             waitpid(pid_, nullptr, WNOHANG) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    XCloseDisplay(display);
  }
  ~WindowManager() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

  bool ready() const { return ready_; }

 private:
  // The window named by a window's _NET_SUPPORTING_WM_CHECK; None without.
  static Window CheckWindow(Display* display, Window window) {
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    Window named = None;
    if (XGetWindowProperty(display, window, check, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) ==
            Success &&
        data && type == XA_WINDOW && format == 32 && count == 1)
      named = *reinterpret_cast<Window*>(data);
    if (data) XFree(data);
    return named;
  }
  // The root names a window that names itself: the manager is running.
  static bool Announced(Display* display) {
    const Window named = CheckWindow(display, DefaultRootWindow(display));
    if (named == None) return false;
    // A stale property can name a window that is gone: errors are ignored.
    XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    const bool self = CheckWindow(display, named) == named;
    XSync(display, False);
    XSetErrorHandler(previous);
    return self;
  }

  pid_t pid_ = -1;
  bool ready_ = false;
};

}  // namespace testing_support
