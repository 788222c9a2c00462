/*
 * Opens the path with the openat2 system call, then checks the type on the open descriptor, not
 * the path, so the file checked is the file returned.
 */
#include "rootside/no_follow_open.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace rootside {

sys::UniqueFd OpenRegularFileNoFollow(const std::string& path) {
  if (path.empty() || path.front() != '/') {
    errno = EINVAL;
    return sys::UniqueFd();
  }
  // The braces zero the unset fields; openat2 rejects a nonzero mode without O_CREAT.
  open_how how{};
  how.flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  sys::UniqueFd fd(static_cast<int>(syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how)));
  if (!fd) return fd;
  struct stat st{};
  if (fstat(fd.Get(), &st) != 0) return sys::UniqueFd();
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return sys::UniqueFd();
  }
  return fd;
}

}  // namespace rootside
