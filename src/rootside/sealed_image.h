// The program the root side runs as, held where nobody can change it: a
// memory file sealed against every write, made from the running image
// (/proc/self/exe, the file the process was started from, whatever its path
// names by now). pkexec runs it as /proc/self/fd/N, so no path in a folder
// the account can write is ever executed by root.
#pragma once

#include <string>

#include "sys/unique_fd.h"

namespace rootside {

// A read-only descriptor of a sealed copy of the file open at `sourceFd`
// (read from its start), executable, with no writable descriptor left
// anywhere. Invalid with errno set when the copy cannot be made or sealed.
sys::UniqueFd SealedCopyOf(int sourceFd);

// SealedCopyOf the running image.
sys::UniqueFd SealedRunningImage();

}  // namespace rootside
