#include "sys/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "sys/unique_fd.h"

extern char** environ;

namespace sys {
namespace {

volatile sig_atomic_t gForwardTo = 0;

void ForwardSignal(int sig) {
  const pid_t child = gForwardTo;
  if (child > 0) kill(child, sig);
}

class SignalForwarding {
 public:
  explicit SignalForwarding(pid_t child) {
    gForwardTo = child;
    struct sigaction action{};
    action.sa_handler = ForwardSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t k = 0; k < kCount; ++k) sigaction(kSignals[k], &action, &saved_[k]);
  }
  ~SignalForwarding() {
    for (std::size_t k = 0; k < kCount; ++k) sigaction(kSignals[k], &saved_[k], nullptr);
    gForwardTo = 0;
  }
  SignalForwarding(const SignalForwarding&) = delete;
  SignalForwarding& operator=(const SignalForwarding&) = delete;

 private:
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
  static constexpr std::size_t kCount = sizeof kSignals / sizeof kSignals[0];
  struct sigaction saved_[kCount];
};

}  // namespace

std::optional<int> SpawnAndWait(const std::string& program, const std::vector<std::string>& argv,
                                const SpawnOptions& options) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!options.workingFolder.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.workingFolder.c_str());
  // Signals blocked while the forwarding is installed, so that one arriving
  // between the start and the handler cannot kill us before we clean up.
  sigset_t blocked, previous;
  sigemptyset(&blocked);
  if (options.forwardTerminationSignals) {
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGHUP);
  }
  sigprocmask(SIG_BLOCK, &blocked, &previous);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setsigmask(&attributes, &previous);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);

  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    errno = rc;
    return std::nullopt;
  }

  std::optional<SignalForwarding> forwarding;
  if (options.forwardTerminationSignals) forwarding.emplace(pid);
  sigprocmask(SIG_SETMASK, &previous, nullptr);

  // Wait without reaping first: once reaped, the number may name another
  // process, and a late signal must not be forwarded to it.
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0) {
    if (errno != EINTR) break;
  }
  gForwardTo = 0;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  return status;
}

bool CopyFileExclusive(const std::string& from, const std::string& to) {
  UniqueFd in(open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return false;
  struct stat st;
  if (fstat(in.Get(), &st) != 0) return false;
  UniqueFd out(open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777));
  if (!out) return false;
  off_t offset = 0;
  bool ok = true;
  while (offset < st.st_size) {
    const ssize_t n = sendfile(out.Get(), in.Get(), &offset, static_cast<std::size_t>(st.st_size - offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
  }
  if (ok && fchmod(out.Get(), st.st_mode & 0777) != 0) ok = false;
  const int saved = errno;
  if (close(out.Release()) != 0) ok = false;
  if (!ok) {
    unlink(to.c_str());
    errno = saved;
  }
  return ok;
}

}  // namespace sys
