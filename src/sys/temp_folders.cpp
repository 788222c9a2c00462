#include "sys/temp_folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "com/utf16.h"

namespace sys {
namespace {

void AddSlash(std::string& path) {
  if (path.empty() || path.back() != '/') path.push_back('/');
}

// Removes every entry below the open folder dirFd and closes it. Entries are
// reached with *at() calls relative to their parent's descriptor and opened
// with O_NOFOLLOW, so a link planted inside the tree (or a folder swapped for
// one while we work) is unlinked, never entered.
// The errno of the first entry that could not be removed, the others still
// being tried.
Result<void> EmptyFolder(int dirFd) {
  DIR* dir = fdopendir(dirFd);
  if (!dir) {
    const Result<void> failed = LastErrno();
    close(dirFd);
    return failed;
  }
  Result<void> allRemoved;
  const auto note = [&allRemoved](Result<void> step) {
    if (allRemoved.ok()) allRemoved = step;
  };
  while (dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    struct stat st;
    if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      note(LastErrno());
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      // What stays inside shows as the folder's own removal failing.
      const int child = openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child >= 0) static_cast<void>(EmptyFolder(child));
      note(CheckCall(unlinkat(dirFd, name, AT_REMOVEDIR)));
    } else {
      note(CheckCall(unlinkat(dirFd, name, 0)));
    }
  }
  closedir(dir);
  return allRemoved;
}

}  // namespace

std::uint32_t GetTickCount() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const auto ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<std::uint32_t>(ms);
}

Result<std::string> GetTempFolder() {
  const char* tmpdir = std::getenv("TMPDIR");
  std::string candidate = (tmpdir && *tmpdir) ? tmpdir : "/tmp";
  AddSlash(candidate);
  if (com::Utf16Length(candidate) >= kMaxPath - 1) return Errno(ENAMETOOLONG);
  char resolved[PATH_MAX];
  if (realpath(candidate.c_str(), resolved)) {
    candidate = resolved;
    AddSlash(candidate);
  }
  return candidate;
}

Result<std::string> CreateUniqueFolder(const std::string& parent) {
  struct stat st;
  if (parent.empty()) return Errno(ENOENT);
  if (stat(parent.c_str(), &st) != 0) return LastErrno();
  if (!S_ISDIR(st.st_mode)) return Errno(ENOTDIR);
  std::string base = parent;
  AddSlash(base);
  std::uint32_t n = GetTickCount();
  // Every one of the 2^32 names tried once at most: only "taken" moves on.
  for (std::uint64_t tries = 0; tries <= UINT32_MAX; ++tries, ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "%x", n);
    std::string candidate = base + name + "/";
    if (com::Utf16Length(candidate) >= kMaxPath) return Errno(ENAMETOOLONG);
    // mkdir is the test: a name that exists, also one that another account
    // made in a shared folder, is never taken over.
    if (mkdir(candidate.c_str(), 0700) == 0) return candidate;
    if (errno != EEXIST) return LastErrno();
  }
  return Errno(EEXIST);
}

Result<void> DeleteFolderTree(const std::string& path) {
  std::string folder = path;
  // A trailing "/" would make open() follow a link in the last component.
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (folder.empty()) return Errno(ENOENT);
  // What stays inside shows as the folder's own removal failing.
  const int dirFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dirFd >= 0) static_cast<void>(EmptyFolder(dirFd));
  return CheckCall(rmdir(folder.c_str()));
}

Result<void> DeleteFolderContents(int folderFd) {
  const int reader = fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
  if (reader < 0) return LastErrno();
  // The duplicate shares the read position: start from the first entry.
  lseek(reader, 0, SEEK_SET);
  return EmptyFolder(reader);
}

Result<void> DeleteFolderTreeAt(int parentFd, const char* name) {
  struct stat st;
  if (fstatat(parentFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return LastErrno();
  if (!S_ISDIR(st.st_mode)) return CheckCall(unlinkat(parentFd, name, 0));
  const int dirFd = openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dirFd >= 0) static_cast<void>(EmptyFolder(dirFd));
  return CheckCall(unlinkat(parentFd, name, AT_REMOVEDIR));
}

}  // namespace sys
