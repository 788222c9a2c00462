/*
 * Multiplies the available block count by the fragment size from statvfs, and passes failures on
 * as errnos.
 */
#include "sys/disk_space.h"

#include <sys/statvfs.h>

namespace sys {

Result<bool> NoFreeBytes(const std::string& path) {
  struct statvfs info {};
  if (path.empty()) return Errno(ENOENT);
  if (::statvfs(path.c_str(), &info) != 0) return LastErrno();
  return static_cast<unsigned long long>(info.f_bavail) * info.f_frsize == 0;
}

}  // namespace sys
