#include "sys/elevated_process.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace sys {
namespace {

constexpr int kProgramFdInChild = 3;

}  // namespace

Result<std::string> TrustedPkexec() {
  struct stat st {};
  if (lstat(kSystemPkexec, &st) != 0) return LastErrno();
  // Anything else there (a link, another owner, a copy without the
  // set-user-ID bit, one others may rewrite) is not the system's pkexec.
  if (!S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & S_ISUID) == 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return Errno(EPERM);
  return std::string(kSystemPkexec);
}

Result<std::vector<std::string>> ElevationCommand(const std::vector<std::string>& arguments) {
  SYS_TRY_ASSIGN(const std::string pkexec, TrustedPkexec());
  // The program's path ends pkexec's options: what follows is the
  // program's, whatever it looks like.
  std::vector<std::string> line = {pkexec, kProgramInChild};
  line.insert(line.end(), arguments.begin(), arguments.end());
  return line;
}

ElevatedProcess::ElevatedProcess(ElevatedProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), pidfd_(std::move(other.pidfd_)) {}

ElevatedProcess::~ElevatedProcess() {
  if (pid_ <= 0) return;
  while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
}

Result<void> ElevatedProcess::Start(int programFd, const std::vector<std::string>& arguments,
                                    const std::vector<std::string>& environment, int outputFd, int errorFd) {
  if (pid_ > 0) return Errno(EBUSY);
  std::vector<std::string> line;
  // Root already: nothing to ask for.
  if (geteuid() != 0) {
    SYS_TRY_ASSIGN(line, ElevationCommand(arguments));
  } else {
    line = {kProgramInChild};
    line.insert(line.end(), arguments.begin(), arguments.end());
  }
  std::vector<char*> argv, envp;
  for (auto& element : line) argv.push_back(element.data());
  argv.push_back(nullptr);
  std::vector<std::string> entries = environment;
  for (auto& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The output first: it may be descriptor 3 itself before the program
  // takes that place.
  posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
  if (errorFd >= 0) posix_spawn_file_actions_adddup2(&actions, errorFd, STDERR_FILENO);
  posix_spawn_file_actions_adddup2(&actions, programFd, kProgramFdInChild);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, line.front().c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return Errno(rc);
  pid_ = pid;
  pidfd_.Reset(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  return {};
}

bool ElevatedProcess::Ended() const {
  if (pid_ <= 0) return true;
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) < 0) return errno != EINTR;
  return info.si_pid != 0;
}

int ElevatedProcess::Wait() {
  int status = 0;
  if (pid_ <= 0) return status;
  while (waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) break;
  }
  pid_ = -1;
  pidfd_.Reset();
  return status;
}

}  // namespace sys
