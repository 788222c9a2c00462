// Starting a program and waiting for it.
#pragma once

#include <optional>
#include <string>
#include <vector>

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
// status, or nothing when it could not be started. Our descriptors are all
// close-on-exec, so it inherits only the standard three.
std::optional<int> SpawnAndWait(const std::string& program, const std::vector<std::string>& argv,
                                const SpawnOptions& options = {});

}  // namespace sys
