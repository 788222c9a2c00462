#include "sys/detached_spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "sys/unique_fd.h"

extern char** environ;

namespace sys {
namespace {

// Between fork and exec only async-signal-safe calls are allowed (other
// threads may have held any lock at the fork): everything is prepared
// before, and a failure is reported as its errno through the pipe.
[[noreturn]] void ReportAndExit(int pipeFd, int error) {
  while (write(pipeFd, &error, sizeof error) < 0 && errno == EINTR) {
  }
  _exit(127);
}

}  // namespace

Result<void> SpawnDetached(const std::string& program, const std::vector<std::string>& argv, const std::string& workingFolder) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const char* folder = workingFolder.empty() ? "/" : workingFolder.c_str();

  // Closed on the exec, so the parent reads end-of-file exactly when the
  // program runs, and an errno when it could not be started.
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return LastErrno();
  UniqueFd readEnd(fds[0]);
  UniqueFd writeEnd(fds[1]);

  const pid_t intermediate = fork();
  if (intermediate < 0) return LastErrno();
  if (intermediate == 0) {
    setsid();
    const pid_t grandchild = fork();
    if (grandchild < 0) ReportAndExit(writeEnd.Get(), errno);
    if (grandchild > 0) _exit(0);
    // The program gets what a fresh login's program would: no blocked
    // signals, and SIGPIPE not ignored (handlers are reset by the exec).
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    if (chdir(folder) != 0 && chdir("/") != 0) ReportAndExit(writeEnd.Get(), errno);
    execve(program.c_str(), args.data(), environ);
    ReportAndExit(writeEnd.Get(), errno);
  }
  writeEnd.Reset();

  // The intermediate ends at once; reaping it leaves the program to init.
  int status = 0;
  while (waitpid(intermediate, &status, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  ssize_t got;
  while ((got = read(readEnd.Get(), &error, sizeof error)) < 0 && errno == EINTR) {
  }
  if (got == static_cast<ssize_t>(sizeof error)) return Errno(error);
  // The intermediate died before it could fork (it reports fork failures).
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return Errno(ECHILD);
  return {};
}

}  // namespace sys
