// An X server of the test program's own: Xvfb on the lowest display number
// from 100 on that no other X server holds, stopped when the object goes.
// Window tests need no DISPLAY from outside and never show anything on a
// developer's screen.
//
// The number is claimed with the X servers' lock file before the server
// starts, and let go only once the server has ended. Xvfb's own search
// (-displayfd without a number) takes no lock and sees a number as free when
// its abstract socket is: a server in another network namespace does not see
// that socket, and a server that is ending closes it before it removes its
// socket file. Either then replaced or removed the file of a live server, and
// that server's web processes, which in their sandbox reach the display
// through that file alone, could not open it. Servers that still search on
// their own (other programs, older checkouts) start from 0: ours keep above
// them.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/display_lock.h"

namespace testing_support {

class XvfbServer {
 public:
  // A screen of width x height at 24 bits. `networkNamespace` (a path such
  // as /proc/1/ns/net) puts the server into that network namespace, so that
  // a test in a namespace of its own still runs its server where the other
  // servers' abstract sockets are; clients reach it through its socket file.
  // `secondScreen` ("WxH") adds an X screen 1 beside it: no toolkit shows
  // anything there, but its RandR output can serve a monitor of screen 0.
  explicit XvfbServer(int width = 1280, int height = 1024, const char* networkNamespace = nullptr,
                      const char* secondScreen = nullptr) {
    std::vector<std::string> screens = {std::to_string(width) + "x" + std::to_string(height) + "x24"};
    if (secondScreen) screens.push_back(std::string(secondScreen) + "x24");
    for (int number = kFirstDisplay; number < kFirstDisplay + kDisplayNumbers && display_.empty(); ++number)
      StartOn(number, screens, networkNamespace);
    if (!display_.empty()) setenv("DISPLAY", display_.c_str(), 1);
  }
  ~XvfbServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      UnlockDisplay(number_, pid_);
    }
  }
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // Empty when the server did not start.
  const std::string& display() const { return display_; }

 private:
  static constexpr int kFirstDisplay = 100;
  static constexpr int kDisplayNumbers = 1000;

  // Starts Xvfb on `number` once its lock is ours; the server reports on
  // -displayfd when it takes connections. Leaves display_ empty when the
  // number is held or the server did not start there.
  void StartOn(int number, const std::vector<std::string>& screens, const char* networkNamespace) {
    if (const pid_t holder = display_lock_detail::LockHolder(number); holder > 0 && kill(holder, 0) == 0) return;
    int ready[2], go[2];
    if (pipe(ready) != 0) return;
    if (pipe2(go, O_CLOEXEC) != 0) {
      close(ready[0]);
      close(ready[1]);
      return;
    }
    const std::string displayName = ":" + std::to_string(number), fd = std::to_string(ready[1]);
    std::vector<std::string> args = {"Xvfb", displayName, "-displayfd", fd, "-nolisten", "tcp", "-noreset"};
    for (std::size_t k = 0; k < screens.size(); ++k)
      args.insert(args.end(), {"-screen", std::to_string(k), screens[k]});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
      // The server goes with the test program, even when that is killed.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(1);
      if (networkNamespace) {
        const int ns = open(networkNamespace, O_RDONLY | O_CLOEXEC);
        if (ns < 0 || setns(ns, CLONE_NEWNET) != 0) _exit(1);
      }
      close(ready[0]);
      close(go[1]);
      // The lock must name the server's pid: it is taken between fork and exec.
      char byte;
      if (read(go[0], &byte, 1) != 1) _exit(1);
      const int null = open("/dev/null", O_WRONLY);
      if (null >= 0) dup2(null, 2);
      execvp("Xvfb", argv.data());
      _exit(127);
    }
    close(ready[1]);
    close(go[0]);
    const bool locked = pid > 0 && LockDisplay(number, pid);
    if (locked) (void)!write(go[1], "g", 1);
    close(go[1]);
    std::string reported;
    char c;
    while (locked && read(ready[0], &c, 1) == 1 && c != '\n') reported += c;
    close(ready[0]);
    if (reported.empty()) {
      if (pid > 0) waitpid(pid, nullptr, 0);
      if (locked) UnlockDisplay(number, pid);
      return;
    }
    pid_ = pid;
    number_ = number;
    display_ = ":" + reported;
  }

  pid_t pid_ = -1;
  int number_ = -1;
  std::string display_;
};

}  // namespace testing_support
