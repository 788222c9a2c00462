/*
 * Writes the bytes to a mkostemp file in the target folder and moves it into place with one
 * renameat, so the final name shows either its old content or the complete new one.
 */
#include "product/user_log_copy.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "sys/file_io.h"
#include "sys/unique_fd.h"

namespace product {

bool WriteUserLogCopy(const std::string& folder, const std::string& name, std::string_view bytes) {
  const sys::UniqueFd folderFd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folderFd) return false;
  const std::string temporary = folder + "/.copy-XXXXXX";
  // mkostemp overwrites the X's in place, so it needs a writable, null-terminated buffer.
  std::vector<char> path(temporary.begin(), temporary.end());
  path.push_back('\0');
  // mkostemp makes the file 0600 with O_EXCL: a fresh file of ours.
  sys::UniqueFd fd(mkostemp(path.data(), O_CLOEXEC));
  if (!fd) return false;
  const std::string made(path.data());
  const std::string madeName = made.substr(made.rfind('/') + 1);
  if (!sys::WriteAll(fd.Get(), bytes.data(), bytes.size()).ok() ||
      renameat(folderFd.Get(), madeName.c_str(), folderFd.Get(), name.c_str()) != 0) {
    unlinkat(folderFd.Get(), madeName.c_str(), 0);
    return false;
  }
  return true;
}

}  // namespace product
