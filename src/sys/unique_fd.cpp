/*
 * Closes an owned descriptor when its owner takes another or none.
 */
#include "sys/unique_fd.h"

#include <unistd.h>

namespace sys {

void UniqueFd::Reset(int fd) {
  // 0 is a valid descriptor, so only negative values skip the close.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

}  // namespace sys
