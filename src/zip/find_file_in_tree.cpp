/*
 * Walks the tree by descriptors, not paths: each level looks for the name, then opens its
 * subfolders relative to its own descriptor and recurses, while the path text is only carried
 * along to be returned.
 */
#include "zip/find_file_in_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>

namespace zip {
namespace {

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

// Searches the folder open at `folderFd` (the search owns it), whose path
// text is `folderPath`.
bool SearchFolder(int folderFd, const std::string& folderPath, const std::string& fileName, std::string& found) {
  struct stat st;
  if (fstatat(folderFd, fileName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    close(folderFd);
    found = folderPath;
    return true;
  }
  // On success the stream owns `folderFd` and closedir closes it; on failure it is still ours,
  // hence the close below.
  const std::unique_ptr<DIR, DirCloser> dir(fdopendir(folderFd));
  if (!dir) {
    close(folderFd);
    return false;
  }
  while (const dirent* entry = readdir(dir.get())) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    // Some file systems give no type, so DT_UNKNOWN goes on to openat, where O_DIRECTORY and
    // O_NOFOLLOW turn away files and links.
    if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN) continue;
    const int child = openat(dirfd(dir.get()), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0) continue;
    if (SearchFolder(child, folderPath + "/" + entry->d_name, fileName, found)) return true;
  }
  return false;
}

}  // namespace

bool FindFileInTree(const std::string& folder, const std::string& fileName, std::string& foundFolder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  return SearchFolder(fd, folder, fileName, foundFolder);
}

}  // namespace zip
