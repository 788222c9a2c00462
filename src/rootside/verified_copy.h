// The root side's copy of a file the account could change: made once, in
// the root side's own folder, and hashed from the copy itself (which only
// root can write), so that what is checked is exactly what is used
// afterwards. The copy is made in the kernel where it can be, and hashed on
// a second thread as it lands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "rootside/sha256_digest.h"
#include "sys/unique_fd.h"

namespace rootside {

struct CopiedFile {
  // The copy, open for reading and writing (mode 0600, root's).
  sys::UniqueFd fd;
  // The SHA-256 of the copy's bytes.
  Sha256 sha256{};
};

// Copies the file open at `fromFd` (read from its current position to its
// end) into the new file `name` in the folder `folderFd` (which must not
// hold it yet). Nothing, with errno set, when a read or write fails or the
// copy would grow past `maxBytes` (EFBIG); a partial copy is removed.
std::optional<CopiedFile> CopyIntoFolder(int fromFd, int folderFd, const std::string& name, std::uint64_t maxBytes);

}  // namespace rootside
