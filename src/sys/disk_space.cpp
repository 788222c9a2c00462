#include "sys/disk_space.h"

#include <sys/statvfs.h>

namespace sys {

bool NoFreeBytes(const std::string& path) {
  struct statvfs info {};
  if (path.empty() || ::statvfs(path.c_str(), &info) != 0) return false;
  return static_cast<unsigned long long>(info.f_bavail) * info.f_frsize == 0;
}

}  // namespace sys
