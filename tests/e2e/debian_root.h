// Another Debian release as a system of its own for one test: the root that
// scripts/make-debian-root builds with debootstrap (and caches outside the
// tree), seen through an overlay whose upper layer is the test's scratch
// folder, so that what the test and the programs inside write never reaches
// the cached root. A holder process makes a mount namespace in which the
// overlay is the root (pivot_root, not chroot: a chrooted process may not
// make the user namespaces of WebKit's sandbox), with a /proc, the machine's
// /dev and /sys, an empty /run and /tmp, and the X servers' socket folder
// of the machine, so that the test's Xvfb outside serves programs inside.
// Programs started inside join that namespace and see only the root's files
// and libraries; the network namespace stays the caller's. Needs root.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/installer_process.h"
#include "support/polkit_authority.h"
#include "support/scratch_folder.h"

namespace testing_support {

// What a program printed (standard output and error together) and its
// wait status; nothing when it could not be started.
struct CommandOutput {
  std::optional<int> waitStatus;
  std::string output;
  bool succeeded() const { return waitStatus && WIFEXITED(*waitStatus) && WEXITSTATUS(*waitStatus) == 0; }
};

// Runs argv (argv[0] a path) to its end with its output captured. `inChild`
// runs in the child first (entering a namespace, say); when it fails the
// child ends with 126. Only system calls are made in the child: the test
// process has threads, and one may hold the allocator's lock at the fork.
inline CommandOutput RunCapturing(const std::vector<std::string>& argv, const std::function<bool()>& inChild = {}) {
  std::vector<char*> arguments;
  for (const auto& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipeFds[1], 1);
    dup2(pipeFds[1], 2);
    if (inChild && !inChild()) _exit(126);
    execv(arguments[0], arguments.data());
    _exit(127);
  }
  close(pipeFds[1]);
  CommandOutput result;
  if (pid < 0) {
    close(pipeFds[0]);
    return result;
  }
  char buffer[4096];
  for (ssize_t got; (got = read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    result.output.append(buffer, static_cast<std::size_t>(got));
  }
  close(pipeFds[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) == pid) result.waitStatus = status;
  return result;
}

// The cached root of `suite`, built by scripts/make-debian-root when it is
// missing or was built from another package list. The script runs in the
// network namespace `networkNamespace` names (the mirror is outside a test's
// own namespace). Empty `path` when the root could not be had; `output`
// says why.
struct BuiltRoot {
  std::string path;
  std::string output;
  std::chrono::seconds took{0};
};

inline BuiltRoot EnsureDebianRoot(const std::string& script, const std::string& suite,
                                  const std::string& networkNamespace) {
  const int network = open(networkNamespace.c_str(), O_RDONLY | O_CLOEXEC);
  if (network < 0)
    return {"", "the network namespace " + networkNamespace + " cannot be opened: " + std::strerror(errno)};
  const auto started = std::chrono::steady_clock::now();
  const CommandOutput built =
      RunCapturing({"/bin/bash", script, suite}, [network] { return setns(network, CLONE_NEWNET) == 0; });
  close(network);
  BuiltRoot root;
  root.took = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
  root.output = built.output;
  // The script's last line is the root's path.
  std::string last;
  std::istringstream lines(built.output);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) last = line;
  if (built.succeeded() && std::filesystem::is_directory(last + "/usr/bin")) root.path = last;
  return root;
}

class DebianRoot {
 public:
  // `cachedRoot`: the lower layer, never written.
  explicit DebianRoot(const std::string& cachedRoot) {
    if (geteuid() != 0) {
      error_ = "needs root to mount the root's overlay and namespace";
      return;
    }
    for (const char* folder : {"upper", "work", "merged"}) std::filesystem::create_directories(scratch_ / folder);
    const std::string merged = scratch_ / "merged";
    const std::string overlay =
        "lowerdir=" + cachedRoot + ",upperdir=" + (scratch_ / "upper") + ",workdir=" + (scratch_ / "work");
    const std::string proc = merged + "/proc", dev = merged + "/dev", sys = merged + "/sys", run = merged + "/run",
                      tmp = merged + "/tmp", x11 = merged + "/tmp/.X11-unix";
    std::filesystem::create_directories("/tmp/.X11-unix");
    int report[2], hold[2];
    if (pipe2(report, O_CLOEXEC) != 0 || pipe2(hold, O_CLOEXEC) != 0) {
      error_ = std::string("pipe: ") + std::strerror(errno);
      return;
    }
    const pid_t parent = getpid();
    holder_ = fork();
    if (holder_ == 0) {
      if (getppid() != parent) _exit(1);
      close(report[0]);
      close(hold[1]);
      // Each step in turn; the first that fails is reported with its errno.
      int step = 0;
      const auto failed = [&](bool ok) {
        ++step;
        if (ok) return false;
        const int failure[2] = {step, errno};
        (void)!write(report[1], failure, sizeof failure);
        return true;
      };
      if (failed(unshare(CLONE_NEWNS) == 0) ||
          failed(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) ||
          failed(mount("overlay", merged.c_str(), "overlay", 0, overlay.c_str()) == 0) ||
          failed(mount("proc", proc.c_str(), "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) == 0) ||
          failed(mount("/dev", dev.c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0) ||
          failed(mount("/sys", sys.c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0) ||
          failed(mount("tmpfs", run.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") == 0) ||
          failed(mount("tmpfs", tmp.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") == 0) ||
          failed(mkdir(x11.c_str(), 01777) == 0) ||
          failed(mount("/tmp/.X11-unix", x11.c_str(), nullptr, MS_BIND, nullptr) == 0) ||
          failed(chdir(merged.c_str()) == 0) || failed(syscall(SYS_pivot_root, ".", ".") == 0) ||
          failed(umount2(".", MNT_DETACH) == 0) || failed(chdir("/") == 0))
        _exit(1);
      const int ready[2] = {0, 0};
      (void)!write(report[1], ready, sizeof ready);
      // Held until the object goes (its end of the pipe closes) or the test
      // process dies; then nothing is left running inside, not even a
      // daemon that changed its account (which clears the signal it was to
      // get at the test's death).
      char byte;
      while (read(hold[0], &byte, 1) < 0 && errno == EINTR) {
      }
      EndEverythingInside();
      _exit(0);
    }
    close(report[1]);
    close(hold[0]);
    hold_ = hold[1];
    int outcome[2] = {-1, 0};
    const bool heard = holder_ > 0 && read(report[0], outcome, sizeof outcome) == sizeof outcome;
    close(report[0]);
    static constexpr const char* kSteps[] = {"",
                                             "unshare(CLONE_NEWNS)",
                                             "making / private",
                                             "mounting the overlay",
                                             "mounting /proc",
                                             "binding /dev",
                                             "binding /sys",
                                             "mounting /run",
                                             "mounting /tmp",
                                             "making /tmp/.X11-unix",
                                             "binding /tmp/.X11-unix",
                                             "entering the root",
                                             "pivot_root",
                                             "detaching the old root",
                                             "chdir /"};
    if (!heard) {
      error_ = "the root's holder process did not start";
    } else if (outcome[0] != 0) {
      error_ = std::string(outcome[0] < static_cast<int>(std::size(kSteps)) ? kSteps[outcome[0]] : "a step") +
               " failed: " + std::strerror(outcome[1]) + " (overlay " + overlay + ")";
    } else {
      namespace_ = open(("/proc/" + std::to_string(holder_) + "/ns/mnt").c_str(), O_RDONLY | O_CLOEXEC);
      if (namespace_ < 0) error_ = std::string("the root's namespace cannot be opened: ") + std::strerror(errno);
    }
  }
  ~DebianRoot() {
    if (namespace_ >= 0) close(namespace_);
    if (hold_ >= 0) close(hold_);
    if (holder_ > 0) waitpid(holder_, nullptr, 0);
  }
  DebianRoot(const DebianRoot&) = delete;
  DebianRoot& operator=(const DebianRoot&) = delete;

  // Empty once programs can run inside; else what went wrong.
  const std::string& error() const { return error_; }

  // Where `inside` (an absolute path in the root) is seen from outside,
  // while the object lives.
  std::string Outside(const std::string& inside) const { return "/proc/" + std::to_string(holder_) + "/root" + inside; }

  // For a forked child: joins the root, and becomes `uid`/`gid` unless they
  // are root's; it ends with the test process, even one that dies (the
  // signal is asked for after the change of account, which clears it).
  // Only system calls.
  std::function<bool()> Enter(uid_t uid = 0, gid_t gid = 0) const {
    const int ns = namespace_;
    return [ns, uid, gid] {
      if (setns(ns, CLONE_NEWNS) != 0 || chdir("/") != 0) return false;
      if (uid != 0 && !BecomeAccount(uid, gid)) return false;
      return prctl(PR_SET_PDEATHSIG, SIGTERM) == 0;
    };
  }

  // argv (argv[0] a path inside) run inside as root, to its end.
  CommandOutput Run(const std::vector<std::string>& argv) const { return RunCapturing(argv, Enter()); }

  // argv started inside as `uid`/`gid` with `environment` (see
  // InstallerProcess), ended with the returned object.
  std::unique_ptr<InstallerProcess> Start(std::vector<std::string> argv, const std::vector<std::string>& environment,
                                          uid_t uid = 0, gid_t gid = 0) const {
    return std::make_unique<InstallerProcess>(std::move(argv), environment, Enter(uid, gid));
  }

 private:
  // Every other process of this mount namespace killed, by /proc. Runs in
  // the holder, a child forked from a process with threads: system calls
  // only, no allocation.
  static void EndEverythingInside() {
    char own[64];
    const ssize_t ownLength = readlink("/proc/self/ns/mnt", own, sizeof own);
    if (ownLength <= 0) return;
    const pid_t self = getpid();
    // Killed processes cannot fork any more; a second pass finds any that
    // forked while the first ran.
    for (int pass = 0; pass < 2; ++pass) {
      const int proc = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (proc < 0) return;
      char entries[8192];
      for (ssize_t got; (got = getdents64(proc, entries, sizeof entries)) > 0;) {
        for (ssize_t at = 0; at < got;) {
          const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
          at += entry->d_reclen;
          pid_t pid = 0;
          const char* digit = entry->d_name;
          for (; *digit >= '0' && *digit <= '9'; ++digit) pid = pid * 10 + (*digit - '0');
          if (*digit != '\0' || pid <= 0 || pid == self) continue;
          char path[64] = "/proc/";
          std::size_t end = std::strlen(path);
          for (const char* d = entry->d_name; *d && end < sizeof path - 8; ++d) path[end++] = *d;
          std::memcpy(path + end, "/ns/mnt", 8);
          char theirs[64];
          const ssize_t theirLength = readlink(path, theirs, sizeof theirs);
          if (theirLength == ownLength && std::memcmp(theirs, own, static_cast<std::size_t>(ownLength)) == 0)
            kill(pid, SIGKILL);
        }
      }
      close(proc);
    }
  }

  ScratchFolder scratch_;
  std::string error_;
  pid_t holder_ = -1;
  int hold_ = -1;
  int namespace_ = -1;
};

}  // namespace testing_support
