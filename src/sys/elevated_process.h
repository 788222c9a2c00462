// Starting a program with administrative rights and waiting for it.
//
// Already root: the program is started directly. Otherwise it goes through
// pkexec, which asks polkit (and through it the user's authentication agent)
// and then replaces itself by the program in the same process. pkexec clears
// the environment and starts in root's home folder, so the program is run
// through `env -C <folder> -- NAME=VALUE... <program> <arguments>`, which puts
// back the working folder and what a graphical program needs to reach the
// user's display (DISPLAY, XAUTHORITY, WAYLAND_DISPLAY, XDG_RUNTIME_DIR and
// the locale). No shell is involved at any step.
//
// One thread owns an object; the program's end is noticed by polling it or
// by waiting on endFd().
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "sys/unique_fd.h"

namespace sys {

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

  // Starts `program` (an absolute path) with `arguments` (element 0 is the
  // program's path) in `workingFolder`. 0 once started, else the errno of
  // the failure: the program's own for a direct start (ENOENT, EACCES,
  // ENOEXEC...), ENOENT when pkexec or env are missing, EINVAL for a path
  // that is not absolute or that env would read as an assignment.
  int Start(const std::string& program, const std::vector<std::string>& arguments, const std::string& workingFolder);

  pid_t pid() const { return pid_; }
  // Readable once the process has ended (a pidfd); -1 where the kernel gives
  // none, and callers then poll Ended().
  int endFd() const { return pidfd_.Get(); }
  // True through pkexec: the program runs only once the user is authorised.
  bool throughFrontEnd() const { return throughFrontEnd_; }

  // True once the program itself runs: at once for a direct start; through
  // pkexec once pkexec has authorised and replaced itself by env and env by
  // the program. Read from /proc, which shows every account's process name.
  bool ProgramBegun() const;
  // True once the process has ended; it is not reaped until Wait.
  bool Ended() const;

  struct End {
    // False when pkexec or env ended without the program having run: the
    // prompt was dismissed (pkexec's 126), the user is not authorised or
    // polkit is missing (127), or the folder or program was refused.
    bool programRan = false;
    // The wait status as waitpid gives it.
    int waitStatus = 0;
  };
  // Blocks until the process ends, and reaps it. Once only.
  End Wait();

 private:
  pid_t pid_ = -1;
  UniqueFd pidfd_;
  bool throughFrontEnd_ = false;
};

// The pkexec command that runs `program` in `workingFolder` with the
// display and locale variables of `environment` (NAME=VALUE entries), or
// nothing (errno set) as Start describes. For tests and for Start.
std::optional<std::vector<std::string>> ElevationCommand(const std::string& program,
                                                         const std::vector<std::string>& arguments,
                                                         const std::string& workingFolder,
                                                         const std::vector<std::string>& environment);

}  // namespace sys
