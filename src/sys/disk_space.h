// The free space of a file system, as GetDiskFreeSpaceExW's caller sees it.
#pragma once

#include <string>

namespace sys {

// True when the file system that holds `path` has no byte left that an
// unprivileged writer may take (statvfs's f_bavail × f_frsize: the reserve
// kept for root is not ours). False when it has some, and also when the
// question cannot be answered (an empty or missing path): a failed query is
// not "no free bytes".
bool NoFreeBytes(const std::string& path);

}  // namespace sys
