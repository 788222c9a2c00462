#include "sys/process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

extern char** environ;

namespace sys {
namespace {

// The program that termination signals go to, and a signal that arrived
// before there was one. Lock-free atomics: the handler may run on any thread.
std::atomic<pid_t> gForwardTo{0};
std::atomic<int> gPendingSignal{0};
static_assert(std::atomic<pid_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

void ForwardSignal(int sig) {
  if (const pid_t child = gForwardTo.load(); child > 0) {
    kill(child, sig);
    return;
  }
  gPendingSignal.store(sig);
  // The program may have been started meanwhile; whoever takes the pending
  // signal first delivers it.
  if (const pid_t child = gForwardTo.load(); child > 0 && gPendingSignal.exchange(0) != 0) kill(child, sig);
}

// Installed before the program starts, so that no termination signal can
// end us between the start and the wait, whichever thread it reaches.
class SignalForwarding {
 public:
  SignalForwarding() {
    gForwardTo.store(0);
    gPendingSignal.store(0);
    struct sigaction action{};
    action.sa_handler = ForwardSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t k = 0; k < kCount; ++k) sigaction(kSignals[k], &action, &saved_[k]);
  }
  ~SignalForwarding() {
    gForwardTo.store(0);
    for (std::size_t k = 0; k < kCount; ++k) sigaction(kSignals[k], &saved_[k], nullptr);
  }
  SignalForwarding(const SignalForwarding&) = delete;
  SignalForwarding& operator=(const SignalForwarding&) = delete;

  void Started(pid_t child) {
    gForwardTo.store(child);
    if (const int sig = gPendingSignal.exchange(0); sig != 0) kill(child, sig);
  }
  // Before the program is reaped: its number may then name another process.
  void Ended() { gForwardTo.store(0); }

 private:
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
  static constexpr std::size_t kCount = sizeof kSignals / sizeof kSignals[0];
  struct sigaction saved_[kCount];
};

}  // namespace

Result<int> SpawnAndWait(const std::string& program, const std::vector<std::string>& argv,
                                const SpawnOptions& options) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!options.workingFolder.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.workingFolder.c_str());
  // posix_spawn gives the program default handlers before it runs, so ours
  // never run in it.
  std::optional<SignalForwarding> forwarding;
  if (options.forwardTerminationSignals) forwarding.emplace();

  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return Errno(rc);
  if (forwarding) forwarding->Started(pid);

  // Wait without reaping first, so that forwarding stops while the number
  // still names our program.
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0) {
    if (errno != EINTR) break;
  }
  if (forwarding) forwarding->Ended();
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return LastErrno();
  }
  return status;
}

}  // namespace sys
