// A program run with an argument vector (no shell between), a time limit and
// a cap on what it may print: how the service runs the debugger on an
// uploaded dump, which is outside input and may make it run long or print
// without end.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace dashboard {

struct CommandOutcome {
  bool started = false;
  bool timedOut = false;
  int exitStatus = -1;  // the exit code when it exited, -1 otherwise
  std::string output;   // standard output, cut at the cap
  std::string errors;   // standard error, cut at the cap
  std::string failure;  // when !started: why
};

struct CommandLimits {
  std::chrono::milliseconds time{60000};
  std::size_t outputBytes = 1 << 20;
};

// Runs argv[0] (looked up in PATH when it has no slash) with `argv`, in a
// process group of its own, with standard input from /dev/null and the
// descriptor `passedFd` (when >= 0) as its descriptor 3. Past the time
// limit the whole group is killed with SIGKILL. Whatever happens, the
// program has ended and been waited for when this returns. The calling
// thread blocks; any thread.
CommandOutcome RunBoundedCommand(const std::vector<std::string>& argv, int passedFd, const CommandLimits& limits);

}  // namespace dashboard
