/*
 * Translates errno values into Win32 error codes through one switch, for a given value or for the
 * calling thread's current errno. Several errno values may share one code, so the result cannot be
 * mapped back.
 */
#include "com/win32_error.h"

#include <cerrno>

namespace com {

DWORD Win32ErrorFromErrno(int errnoValue) {
  switch (errnoValue) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EROFS: return ERROR_WRITE_PROTECT;
    case EWOULDBLOCK: return ERROR_SHARING_VIOLATION;
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case EDEADLK: return ERROR_LOCK_VIOLATION;
    case EOPNOTSUPP: return ERROR_NOT_SUPPORTED;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EPIPE: return ERROR_BROKEN_PIPE;
    case ENOSPC:
    case EFBIG:
    case EDQUOT: return ERROR_DISK_FULL;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EBUSY: return ERROR_BUSY;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EISDIR: return ERROR_DIRECTORY;
    case ELOOP: return ERROR_CANT_RESOLVE_FILENAME;
    case ECANCELED: return ERROR_CANCELLED;
    case EIO: return ERROR_IO_DEVICE;
    // An errno value without a case reads as a device error, so an unlisted failure is not
    // mistaken for success.
    default: return ERROR_IO_DEVICE;
  }
}

// Call it directly after the failed call, since later library calls may overwrite errno.
DWORD LastWin32Error() { return Win32ErrorFromErrno(errno); }

}  // namespace com
