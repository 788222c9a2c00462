#include "rootside/root_work_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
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

constexpr std::string_view kRunPrefix = "run-";

// The folders of runs that ended without removing theirs (a root side
// killed outright, a power cut): every live run holds a shared lock on its
// folder, so one that can be locked exclusively belongs to nobody.
void RemoveAbandonedRuns(int baseFd) {
  const int listFd = dup(baseFd);
  DIR* list = listFd >= 0 ? fdopendir(listFd) : nullptr;
  if (!list) {
    if (listFd >= 0) close(listFd);
    return;
  }
  std::vector<std::string> names;
  while (const dirent* entry = readdir(list))
    if (std::string_view(entry->d_name).starts_with(kRunPrefix)) names.emplace_back(entry->d_name);
  closedir(list);
  for (const auto& name : names) {
    const sys::UniqueFd run(openat(baseFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (run && flock(run.Get(), LOCK_EX | LOCK_NB) == 0) static_cast<void>(sys::DeleteFolderTreeAt(baseFd, name.c_str()));
  }
}

// True while `path` still names the folder open at `fd`.
bool StillNames(const std::string& path, int fd) {
  struct stat named{}, held{};
  return lstat(path.c_str(), &named) == 0 && fstat(fd, &held) == 0 && named.st_dev == held.st_dev &&
         named.st_ino == held.st_ino;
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
  RemoveAbandonedRuns(baseFd.Get());
  // A folder just made is not locked yet, so another start's clearing may
  // take it in between: then another one is made.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::string name = base + "/" + std::string(kRunPrefix) + "XXXXXX";
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) return std::nullopt;
    std::string path(buffer.data());
    sys::UniqueFd fd = OpenFolderNoFollow(path);
    if (fd && flock(fd.Get(), LOCK_SH) == 0 && StillNames(path, fd.Get())) {
      if (!IsRootsOwnFolder(fd.Get())) {
        const int error = errno;
        static_cast<void>(sys::DeleteFolderTree(path));
        errno = error;
        return std::nullopt;
      }
      return RootWorkFolder(std::move(path), std::move(fd));
    }
  }
  errno = EAGAIN;
  return std::nullopt;
}

RootWorkFolder::RootWorkFolder(RootWorkFolder&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::move(other.fd_)) {
  other.path_.clear();
}

RootWorkFolder::~RootWorkFolder() {
  if (!path_.empty()) static_cast<void>(sys::DeleteFolderTree(path_));
}

}  // namespace rootside
