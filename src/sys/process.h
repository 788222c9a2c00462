// Starting a program and waiting for it.
#pragma once

#include <string>
#include <vector>

#include "sys/result.h"

namespace sys {

struct SpawnOptions {
  // Folder the program starts in; empty keeps ours.
  std::string workingFolder;
  // While waiting, pass SIGINT, SIGTERM and SIGHUP on to the program instead
  // of dying of them, so that the caller still cleans up after it.
  bool forwardTerminationSignals = false;
};

// Starts `program` with `argv` (element 0 included, possibly empty) and our
// environment, and waits for it without a time limit. The program's wait
// status, or the errno of the start that failed (posix_spawn's: ENOENT,
// EACCES, ...) or of the wait. Our descriptors are all close-on-exec, so it
// inherits only the standard three.
Result<int> SpawnAndWait(const std::string& program, const std::vector<std::string>& argv,
                                const SpawnOptions& options = {});

}  // namespace sys
