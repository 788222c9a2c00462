#include "rootside/root_work_folder.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "sys/temp_folders.h"

namespace rootside {
namespace {

// Owned by root, a folder, closed to writes by anyone else: whatever lies
// inside is root's alone.
bool IsRootsOwnFolder(int fd) {
  struct stat st{};
  if (fstat(fd, &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    errno = EPERM;
    return false;
  }
  return true;
}

sys::UniqueFd OpenFolderNoFollow(const std::string& path) {
  return sys::UniqueFd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

}  // namespace

std::optional<RootWorkFolder> RootWorkFolder::Create(const std::string& base) {
  if (base.empty() || base.front() != '/') {
    errno = EINVAL;
    return std::nullopt;
  }
  if (mkdir(base.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  const sys::UniqueFd baseFd = OpenFolderNoFollow(base);
  if (!baseFd || !IsRootsOwnFolder(baseFd.Get())) return std::nullopt;
  std::string name = base + "/run-XXXXXX";
  std::vector<char> buffer(name.begin(), name.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) return std::nullopt;
  std::string path(buffer.data());
  sys::UniqueFd fd = OpenFolderNoFollow(path);
  if (!fd || !IsRootsOwnFolder(fd.Get())) {
    const int error = errno;
    sys::DeleteFolderTree(path);
    errno = error;
    return std::nullopt;
  }
  return RootWorkFolder(std::move(path), std::move(fd));
}

RootWorkFolder::RootWorkFolder(RootWorkFolder&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::move(other.fd_)) {
  other.path_.clear();
}

RootWorkFolder::~RootWorkFolder() {
  if (!path_.empty()) sys::DeleteFolderTree(path_);
}

}  // namespace rootside
