// Starting a program with administrative rights and waiting for it.
//
// The program is given as an open descriptor, not a path: the child holds
// it as descriptor 3 and runs /proc/self/fd/3, so whatever a path names by
// the time of the start cannot change what runs. Already root, the program
// is started directly. Otherwise it goes through pkexec, which asks polkit
// (and through it the user's authentication agent) and then replaces itself
// by the program in the same process. pkexec is only ever the system's own
// /usr/bin/pkexec, checked to be root's set-user-ID program before each
// start, never one found through PATH. No shell is involved at any step.
//
// One thread owns an object; the program's end is noticed by polling it or
// by waiting on endFd().
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "sys/result.h"
#include "sys/unique_fd.h"

namespace sys {

// The one pkexec that is trusted.
inline constexpr char kSystemPkexec[] = "/usr/bin/pkexec";
// What the child runs: the program's descriptor, moved there.
inline constexpr char kProgramInChild[] = "/proc/self/fd/3";

class ElevatedProcess {
 public:
  ElevatedProcess() = default;
  // A process that was started and never waited for is waited for here, so
  // that it leaves no zombie behind.
  ~ElevatedProcess();
  ElevatedProcess(ElevatedProcess&&) noexcept;
  ElevatedProcess& operator=(ElevatedProcess&&) = delete;
  ElevatedProcess(const ElevatedProcess&) = delete;
  ElevatedProcess& operator=(const ElevatedProcess&) = delete;

  // Starts the program open at `programFd` with `arguments` (after its
  // name) and exactly the environment `environment` (NAME=VALUE; pkexec
  // keeps of it only what it checks), its standard output going to
  // `outputFd` and its standard error to `errorFd` (-1: this process's
  // own), where pkexec says why it refused. Once started, no error; else
  // the errno of the failure: EPERM when /usr/bin/pkexec is not root's
  // set-user-ID program, ENOENT when it is missing, the spawn's own
  // otherwise.
  Result<void> Start(int programFd, const std::vector<std::string>& arguments,
                     const std::vector<std::string>& environment, int outputFd, int errorFd = -1);

  pid_t pid() const { return pid_; }
  // Readable once the process has ended (a pidfd); -1 where the kernel gives
  // none, and callers then poll Ended().
  int endFd() const { return pidfd_.Get(); }
  // True once the process has ended; it is not reaped until Wait.
  bool Ended() const;
  // Blocks until the process ends, reaps it and gives its wait status as
  // waitpid does (pkexec's own refusals are 126, dismissed, and 127, not
  // authorised or no polkit). Once only.
  int Wait();

 private:
  pid_t pid_ = -1;
  UniqueFd pidfd_;
};

// /usr/bin/pkexec when it is a regular file (not a link) owned by root,
// set-user-ID and writable by nobody else; lstat's errno, or EPERM for
// anything else there.
Result<std::string> TrustedPkexec();

// The command line of a start through pkexec: the trusted pkexec, the
// program as the child sees it, then `arguments`; TrustedPkexec's errno
// otherwise. For tests and for Start.
Result<std::vector<std::string>> ElevationCommand(const std::vector<std::string>& arguments);

}  // namespace sys
