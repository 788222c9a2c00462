// Starting a program that lives on by itself: it is not our child (we never
// wait for it, and it never becomes a zombie of ours), it has a session of
// its own (closing our terminal does not end it), and it does not keep our
// current folder.
#pragma once

#include <string>
#include <vector>

#include "sys/result.h"

namespace sys {

// Starts `program` (a path; no search) with `argv` (element 0 included) and
// our environment, in `workingFolder` ("/" when that folder cannot be
// entered). Ok once the program runs, else the errno of the failed start
// (ENOENT, EACCES, ENOEXEC, ...). No shell is involved. Our descriptors are
// all close-on-exec, so it inherits only the standard three.
Result<void> SpawnDetached(const std::string& program, const std::vector<std::string>& argv, const std::string& workingFolder);

}  // namespace sys
