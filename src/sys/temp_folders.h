// The private folders under the user's temporary folder. Paths are UTF-8,
// folders carry a trailing "/", and the 260-character limit of the original
// contract is kept (counted in UTF-16 units). Nothing here logs or throws.
#pragma once

#include <string>

namespace sys {

constexpr std::size_t kMaxPath = 260;

// $TMPDIR (else /tmp) in its real path with a trailing "/". False, with path
// untouched, when that text is 259 characters or longer.
bool GetTempFolder(std::string& path);

// Creates a fresh folder (mode 0700) under the existing folder `path`, named
// by the millisecond tick count in lower-case hexadecimal, the next count
// being tried while a name is taken. On success `path` becomes the new
// folder with a trailing "/". False, with path untouched, when `path` does
// not exist or no folder could be created: the caller then has no private
// folder and must neither write into nor delete any.
bool CreateUniqueFolder(std::string& path);

// Deletes the folder and everything in it, never following a symbolic link
// (a link is removed as a link). True when the folder itself is gone; an
// entry that cannot be removed leaves it and its parents, and gives false.
bool DeleteFolderTree(const std::string& path);
// The same for the entry `name` of the open folder `parentFd`: a folder is
// emptied and removed, anything else unlinked; never followed when a link.
bool DeleteFolderTreeAt(int parentFd, const char* name);

// Removes everything inside the open folder `folderFd` (which stays open and
// is not removed itself), in the same way: the entries are those of the
// folder the descriptor names, wherever that folder has been moved to since.
bool DeleteFolderContents(int folderFd);

// The 32-bit millisecond tick count of the monotonic clock.
std::uint32_t GetTickCount();

}  // namespace sys
