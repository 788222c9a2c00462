// The lock files by which X servers keep to distinct display numbers:
// /tmp/.X<n>-lock holds the pid of the server on display n, as ten
// characters and a newline. A server started with a number of its own honours
// them; the test programs' own claims also take the lock directory's flock,
// so that two of them never both take over the same stale lock.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace testing_support {

namespace display_lock_detail {

inline std::string LockPath(int number) { return "/tmp/.X" + std::to_string(number) + "-lock"; }

// The pid a lock names; 0 when there is none or it does not read as one.
inline pid_t LockHolder(int number) {
  const int fd = open(LockPath(number).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[12] = {};
  const ssize_t got = read(fd, text, sizeof text - 1);
  close(fd);
  if (got <= 0) return 0;
  return static_cast<pid_t>(std::strtol(text, nullptr, 10));
}

// Serialises the claims of the test programs among themselves for its
// lifetime: the sockets' folder is the one thing every claimant has.
class ClaimGuard {
 public:
  ClaimGuard() {
    if (mkdir("/tmp/.X11-unix", 01777) == 0) chmod("/tmp/.X11-unix", 01777);
    fd_ = open("/tmp/.X11-unix", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ >= 0) flock(fd_, LOCK_EX);
  }
  ~ClaimGuard() {
    if (fd_ >= 0) close(fd_);
  }
  ClaimGuard(const ClaimGuard&) = delete;
  ClaimGuard& operator=(const ClaimGuard&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace display_lock_detail

// Makes `pid` the holder of display `number` unless a live process holds it;
// a lock whose process is gone was left by a server that was killed and is
// taken over. The lock is written under another name and linked into place,
// so that no server ever reads it half written.
inline bool LockDisplay(int number, pid_t pid) {
  using namespace display_lock_detail;
  const ClaimGuard guard;
  char temporary[] = "/tmp/.tX-lock-XXXXXX";
  const int fd = mkstemp(temporary);
  if (fd < 0) return false;
  char text[16];
  const int length = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
  const bool written = write(fd, text, static_cast<std::size_t>(length)) == length && fchmod(fd, 0444) == 0;
  close(fd);
  bool locked = false;
  const std::string path = LockPath(number);
  for (int attempt = 0; written && !locked && attempt < 2; ++attempt) {
    locked = link(temporary, path.c_str()) == 0;
    if (locked || errno != EEXIST) break;
    const pid_t holder = LockHolder(number);
    if (holder > 0 && (kill(holder, 0) == 0 || errno == EPERM)) break;
    unlink(path.c_str());
  }
  unlink(temporary);
  return locked;
}

// Removes the lock of display `number` while `pid` still holds it; once
// pid's process has ended, another claimant may have taken it over.
inline void UnlockDisplay(int number, pid_t pid) {
  using namespace display_lock_detail;
  const ClaimGuard guard;
  if (LockHolder(number) == pid) unlink(LockPath(number).c_str());
}

}  // namespace testing_support
