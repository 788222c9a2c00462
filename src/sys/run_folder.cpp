#include "sys/run_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "base/thread_annotations.h"
#include "com/utf16.h"
#include "sys/temp_folders.h"

namespace sys {
namespace {

constexpr std::string_view kNamePrefix = "stub-run-";
// The tick count in hexadecimal, as CreateUniqueFolder names its folders.
constexpr std::size_t kMaxHexDigits = 8;

// The RunFolder whose folder CreatePrivateFolder fills: the process's first
// that still lives.
class ProcessRunFolder {
 public:
  static ProcessRunFolder& Get() {
    static ProcessRunFolder current;
    return current;
  }
  void Claim(const RunFolder* owner, const std::string& path) EXCLUDES(mutex_) {
    base::MutexLock lock(mutex_);
    if (owner_ != nullptr) return;
    owner_ = owner;
    path_ = path;
  }
  void Release(const RunFolder* owner) EXCLUDES(mutex_) {
    base::MutexLock lock(mutex_);
    if (owner_ != owner) return;
    owner_ = nullptr;
    path_.clear();
  }
  std::string Path() const EXCLUDES(mutex_) {
    base::MutexLock lock(mutex_);
    return path_;
  }

 private:
  mutable base::Mutex mutex_;
  const RunFolder* owner_ GUARDED_BY(mutex_) = nullptr;
  std::string path_ GUARDED_BY(mutex_);
};

Result<void> Lock(int fd, int operation) {
  while (flock(fd, operation) != 0) {
    if (errno != EINTR) return LastErrno();
  }
  return {};
}

// A folder this user made as a run folder: a real folder (never a link),
// owned by us, closed to everyone else. Anything else under the name is left
// alone, whoever may have put it there.
bool IsOwnPrivateFolder(const struct stat& st) {
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Opens the run folder `name` of the open folder parentFd without following
// a link; `st` receives what was opened. EPERM when the entry is not one of
// our run folders, ENOENT when it changed while it was opened.
Result<UniqueFd> OpenRunFolderAt(int parentFd, const char* name, struct stat& st) {
  struct stat entry;
  if (fstatat(parentFd, name, &entry, AT_SYMLINK_NOFOLLOW) != 0) return LastErrno();
  if (!IsOwnPrivateFolder(entry)) return Errno(EPERM);
  UniqueFd folder(openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder || fstat(folder.Get(), &st) != 0) return LastErrno();
  if (!IsOwnPrivateFolder(st)) return Errno(EPERM);
  if (!SameFile(st, entry)) return Errno(ENOENT);
  return folder;
}

// Whether `name` in parentFd is still the folder that was opened as `held`:
// ENOENT when the name is gone or names another folder now.
Result<void> StillNamed(int parentFd, const char* name, const struct stat& held) {
  struct stat now;
  if (fstatat(parentFd, name, &now, AT_SYMLINK_NOFOLLOW) != 0) return LastErrno();
  if (!SameFile(now, held)) return Errno(ENOENT);
  return {};
}

// Removes the run folder held open (and locked exclusively) as folderFd:
// its contents through the descriptor, then its name, unless that name has
// been given to another folder meanwhile.
Result<void> RemoveHeldRunFolder(int parentFd, const char* name, int folderFd) {
  struct stat held;
  if (fstat(folderFd, &held) != 0) return LastErrno();
  SYS_TRY(DeleteFolderContents(folderFd));
  SYS_TRY(StillNamed(parentFd, name, held));
  return CheckCall(unlinkat(parentFd, name, AT_REMOVEDIR));
}

void RemoveAbandonedRunFoldersAt(int parentFd) {
  const int reader = fcntl(parentFd, F_DUPFD_CLOEXEC, 0);
  if (reader < 0) return;
  lseek(reader, 0, SEEK_SET);
  DIR* dir = fdopendir(reader);
  if (dir == nullptr) {
    close(reader);
    return;
  }
  // Named first, removed after: the listing is not changed while it is read.
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir)) {
    if (IsRunFolderName(entry->d_name)) names.emplace_back(entry->d_name);
  }
  closedir(dir);
  for (const std::string& name : names) {
    struct stat st;
    const Result<UniqueFd> folder = OpenRunFolderAt(parentFd, name.c_str(), st);
    // A lock held, shared or not, is a run that goes on (or one that is
    // removing the folder right now).
    if (!folder.ok() || !Lock(folder.value().Get(), LOCK_EX | LOCK_NB).ok()) continue;
    // One that cannot be removed now is tried again by the next run.
    static_cast<void>(RemoveHeldRunFolder(parentFd, name.c_str(), folder.value().Get()));
  }
}

}  // namespace

bool IsRunFolderName(std::string_view name) {
  if (!name.starts_with(kNamePrefix)) return false;
  const std::string_view digits = name.substr(kNamePrefix.size());
  if (digits.empty() || digits.size() > kMaxHexDigits) return false;
  for (const char c : digits) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

void RemoveAbandonedRunFolders(const std::string& tempFolder) {
  const UniqueFd parent(open(tempFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parent) RemoveAbandonedRunFoldersAt(parent.Get());
}

Result<std::unique_ptr<RunFolder>> RunFolder::Create() {
  SYS_TRY_ASSIGN(const std::string temp, GetTempFolder());
  const UniqueFd parent(open(temp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent) return LastErrno();
  RemoveAbandonedRunFoldersAt(parent.Get());

  std::uint32_t n = GetTickCount();
  // Every one of the 2^32 names tried once at most: a name taken, or a
  // folder lost before it was locked, moves on to the next.
  for (std::uint64_t tries = 0; tries <= UINT32_MAX; ++tries, ++n) {
    char name[kNamePrefix.size() + kMaxHexDigits + 1];
    std::snprintf(name, sizeof name, "%.*s%x", static_cast<int>(kNamePrefix.size()), kNamePrefix.data(), n);
    if (com::Utf16Length(temp + name + "/") >= kMaxPath) return Errno(ENAMETOOLONG);
    if (mkdirat(parent.Get(), name, 0700) != 0) {
      if (errno == EEXIST) continue;
      return LastErrno();
    }
    struct stat st;
    Result<UniqueFd> folder = OpenRunFolderAt(parent.Get(), name, st);
    if (!folder.ok()) {
      unlinkat(parent.Get(), name, AT_REMOVEDIR);
      continue;
    }
    // Until the lock is taken the new folder looks abandoned, and another
    // run starting now may remove it: then it is no longer at its name once
    // we hold it, and a fresh one is made.
    if (!Lock(folder.value().Get(), LOCK_SH).ok() || !StillNamed(parent.Get(), name, st).ok()) continue;
    return std::unique_ptr<RunFolder>(new RunFolder(std::move(folder).value(), temp, name));
  }
  return Errno(EEXIST);
}

Result<std::unique_ptr<RunFolder>> RunFolder::Join(const std::string& folder) {
  std::string trimmed = folder;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const std::size_t slash = trimmed.rfind('/');
  if (slash == std::string::npos) return Errno(EINVAL);
  const std::string parentPath = trimmed.substr(0, slash + 1);
  const std::string name = trimmed.substr(slash + 1);
  if (!IsRunFolderName(name)) return Errno(EINVAL);
  const UniqueFd parent(open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent) return LastErrno();
  struct stat st;
  SYS_TRY_ASSIGN(UniqueFd held, OpenRunFolderAt(parent.Get(), name.c_str(), st));
  // Refused while another run holds it to remove it; and once removed, the
  // name may stand for a folder that is not the run's.
  SYS_TRY(Lock(held.Get(), LOCK_SH | LOCK_NB));
  SYS_TRY(StillNamed(parent.Get(), name.c_str(), st));
  return std::unique_ptr<RunFolder>(new RunFolder(std::move(held), parentPath, name));
}

RunFolder::RunFolder(UniqueFd folder, std::string parent, std::string name)
    : folder_(std::move(folder)), parent_(std::move(parent)), name_(std::move(name)), path_(parent_ + name_ + "/") {
  ProcessRunFolder::Get().Claim(this, path_);
}

RunFolder::~RunFolder() {
  ProcessRunFolder::Get().Release(this);
  // The exclusive lock is ours only when no other process of the run holds
  // the folder any more: the last one out removes it. flock may drop the
  // shared lock before it fails; we are letting go of it anyway.
  if (!Lock(folder_.Get(), LOCK_EX | LOCK_NB).ok()) return;
  // What cannot be removed now looks abandoned to the next run, which does.
  const UniqueFd parent(open(parent_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parent) static_cast<void>(RemoveHeldRunFolder(parent.Get(), name_.c_str(), folder_.Get()));
}

Result<std::string> CreatePrivateFolder() {
  std::string folder = ProcessRunFolder::Get().Path();
  if (folder.empty()) {
    SYS_TRY_ASSIGN(folder, GetTempFolder());
  }
  return CreateUniqueFolder(folder);
}

}  // namespace sys
