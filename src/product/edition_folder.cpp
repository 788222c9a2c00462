#include "product/edition_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "sys/file_io.h"
#include "sys/unique_fd.h"
#include "sys/xdg_user_dir.h"

namespace product {
namespace {

// Checked on the opened folder itself, so that the answer is about the
// folder that the path named when it was opened, not about whatever a link
// pointed at.
bool IsPrivateFolder(int fd) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

}  // namespace

std::string CreateTempSubfolder(const std::string& name) {
  const std::string cache = sys::XdgCacheHome().value_or(std::string());
  // The cache folder is made with its missing parents; only the edition's
  // folder is ours to make private, the parents are whatever the user has.
  // "." or ".." would name the cache folder itself or its parent, which a
  // completed installation deletes with everything in it.
  if (cache.empty() || name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      !sys::MakeFolders(cache))
    return {};
  std::string path = cache;
  if (path.back() != '/') path.push_back('/');
  path += name;
  const bool made = ::mkdir(path.c_str(), 0700) == 0;
  if (!made && errno != EEXIST) return {};
  const sys::UniqueFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) return {};
  // The umask may have taken bits of our own new folder away, never added any.
  if (made) ::fchmod(folder.Get(), 0700);
  if (!IsPrivateFolder(folder.Get())) return {};
  return path + "/";
}

}  // namespace product
