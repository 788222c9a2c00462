// Opening a file in a folder the account can write, as root: no symbolic
// link on the way is followed, and only a regular file is accepted, so
// nothing the account plants there leads root anywhere else or blocks it.
#pragma once

#include <string>

#include "sys/unique_fd.h"

namespace rootside {

// `path` (absolute) opened for reading through openat2 with
// RESOLVE_NO_SYMLINKS and RESOLVE_NO_MAGICLINKS, non-blocking (a FIFO in
// its place cannot hang the open), then checked to be a regular file. An
// invalid descriptor with errno set otherwise: ELOOP for a link anywhere on
// the way, EINVAL for a relative path or anything but a regular file,
// ENOSYS where the kernel has no openat2.
sys::UniqueFd OpenRegularFileNoFollow(const std::string& path);

}  // namespace rootside
