// The free space of a file system, as GetDiskFreeSpaceExW's caller sees it.
#pragma once

#include <string>

#include "sys/result.h"

namespace sys {

// Whether the file system that holds `path` has no byte left that an
// unprivileged writer may take (statvfs's f_bavail × f_frsize: the reserve
// kept for root is not ours). statvfs's errno when the question cannot be
// answered (ENOENT for an empty or missing path): the caller decides what a
// failed query means, and it is not "no free bytes".
Result<bool> NoFreeBytes(const std::string& path);

}  // namespace sys
