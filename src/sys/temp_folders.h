// The private folders under the user's temporary folder. Paths are UTF-8,
// folders carry a trailing "/", and the 260-character limit of the original
// contract is kept (counted in UTF-16 units). Nothing here logs or throws.
#pragma once

#include <cstdint>
#include <string>

#include "sys/result.h"

namespace sys {

constexpr std::size_t kMaxPath = 260;

// $TMPDIR (else /tmp) in its real path with a trailing "/". ENAMETOOLONG
// when that text is 259 characters or longer.
Result<std::string> GetTempFolder();

// Creates a fresh folder (mode 0700) under the existing folder `parent`,
// named by the millisecond tick count in lower-case hexadecimal, the next
// count being tried while a name is taken, and gives its path with a
// trailing "/". An error (ENOENT or ENOTDIR when `parent` is no folder,
// ENAMETOOLONG past the 260-character limit, mkdir's errno) means that the
// caller has no private folder and must neither write into nor delete any.
Result<std::string> CreateUniqueFolder(const std::string& parent);

// Deletes the folder and everything in it, never following a symbolic link
// (a link is removed as a link). Ok when the folder itself is gone; an entry
// that cannot be removed leaves it and its parents, and gives the errno of
// the removal of the folder itself.
Result<void> DeleteFolderTree(const std::string& path);
// The same for the entry `name` of the open folder `parentFd`: a folder is
// emptied and removed, anything else unlinked; never followed when a link.
Result<void> DeleteFolderTreeAt(int parentFd, const char* name);

// Removes everything inside the open folder `folderFd` (which stays open and
// is not removed itself), in the same way: the entries are those of the
// folder the descriptor names, wherever that folder has been moved to since.
// The errno of the first entry that could not be removed; the others are
// still tried.
Result<void> DeleteFolderContents(int folderFd);

// The 32-bit millisecond tick count of the monotonic clock.
std::uint32_t GetTickCount();

}  // namespace sys
