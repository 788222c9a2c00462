// The entry names of an uploaded log archive, read with the installer's own
// ZIP reader from the bytes the service stored, so that the dashboard lists
// what a product maker will find when they open it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dashboard {

struct ArchiveNames {
  bool ok = false;
  std::vector<std::string> names;  // UTF-8, as the archive's directory has them
  std::string reason;              // when !ok: why, in words for the page
};

// Any thread. At most `limit` names; an archive with more says so in the
// last name.
ArchiveNames ReadLogArchiveNames(std::string_view archiveBytes, std::size_t limit = 50);

}  // namespace dashboard
