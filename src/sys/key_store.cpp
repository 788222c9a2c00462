#include "sys/key_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "com/utf16.h"
#include "sys/file_io.h"
#include "sys/key_names.h"
#include "sys/temp_folders.h"
#include "sys/unique_fd.h"

#ifndef STUB_KEY_STORE_DIR
#error "STUB_KEY_STORE_DIR is a build-time setting (CMakeLists.txt)"
#endif

namespace sys {
namespace {

using com::DWORD;

constexpr mode_t kFolderMode = 0755;
constexpr mode_t kFileMode = 0644;
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

Errno StoreErrno(int error) {
  // A value's file where a key's folder would be, or a link in the tree,
  // is no key of the store's.
  if (error == ENOTDIR || error == ELOOP) return Errno(ENOENT);
  return Errno(error);
}

Errno LastError() { return StoreErrno(errno); }

std::optional<std::vector<std::string>> EncodeKeyPath(std::string_view keyPath) {
  std::vector<std::string> components = SplitKeyPath(keyPath);
  if (components.empty()) return std::nullopt;
  for (auto& component : components) {
    auto encoded = EncodeKeyName(component);
    if (!encoded.ok()) return std::nullopt;
    component = std::move(encoded).value();
  }
  return components;
}

// Folders are made 0755 whatever the umask: one the umask narrowed would
// hide the machine's store from the accounts that must read it.
// A value's file where the folder would be is a value and a subkey sharing
// a name when the key is being made.
Result<UniqueFd> OpenOrMakeFolder(int parentFd, const char* name, bool create) {
  UniqueFd out(openat(parentFd, name, kFolderFlags));
  if (out) return out;
  if (!create || errno != ENOENT) return create && errno == ENOTDIR ? Errno(EEXIST) : LastError();
  const bool made = mkdirat(parentFd, name, kFolderMode) == 0;
  if (!made && errno != EEXIST) return LastError();
  out.Reset(openat(parentFd, name, kFolderFlags));
  if (!out) return errno == ENOTDIR ? Errno(EEXIST) : LastError();
  if (made) fchmod(out.Get(), kFolderMode);
  return out;
}

// The folder of the first `count` components. The root itself may be a
// link (an administrator's choice of disk); nothing below it is followed.
Result<UniqueFd> OpenKeyFolder(const std::string& root, const std::vector<std::string>& components, std::size_t count,
                               bool create) {
  UniqueFd folder;
  folder.Reset(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) {
    if (!create || errno != ENOENT) return LastError();
    if (mkdir(root.c_str(), kFolderMode) != 0 && errno != EEXIST) return LastError();
    folder.Reset(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return LastError();
    fchmod(folder.Get(), kFolderMode);
  }
  for (std::size_t i = 0; i < count; ++i) {
    SYS_TRY_ASSIGN(folder, OpenOrMakeFolder(folder.Get(), components[i].c_str(), create));
  }
  return folder;
}

// A name no encoded name can take (those never begin with "."), unique
// among the processes and threads writing the store at the same time.
std::string TemporaryName(const char* purpose) {
  static std::atomic<std::uint32_t> counter{0};
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  char name[80];
  std::snprintf(name, sizeof name, ".~%s-%d-%u-%lx", purpose, static_cast<int>(getpid()),
                static_cast<unsigned>(counter.fetch_add(1, std::memory_order_relaxed)),
                static_cast<unsigned long>(now.tv_nsec));
  return name;
}

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

}  // namespace

std::string MachineKeyStoreRoot() {
  // secure_getenv: a program given rights it was not started with (set-user-ID,
  // capabilities) never takes its store from whoever started it.
  const char* redirected = secure_getenv("STUB_KEY_STORE_DIR");
  if (redirected && redirected[0] == '/') return redirected;
  return STUB_KEY_STORE_DIR;
}

KeyStore::KeyStore(std::string root) : root_(std::move(root)) {}

Result<void> KeyStore::SetValue(std::string_view keyPath, std::string_view name, std::string_view text) const {
  const auto key = EncodeKeyPath(keyPath);
  const auto file = EncodeKeyName(name);
  // Too long a name is one the store cannot take, as an empty one.
  if (!key || !file.ok()) return Errno(EINVAL);
  SYS_TRY_ASSIGN(const UniqueFd folder, OpenKeyFolder(root_, *key, key->size(), true));

  std::string temporary;
  UniqueFd out;
  for (int attempt = 0; attempt < 16 && !out; ++attempt) {
    temporary = TemporaryName("value");
    out.Reset(openat(folder.Get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode));
    if (!out && errno != EEXIST) return LastError();
  }
  if (!out) return LastError();
  Result<void> written = CheckCall(fchmod(out.Get(), kFileMode));
  if (written.ok()) written = WriteAll(out.Get(), text.data(), text.size());
  if (written.ok()) written = CheckCall(fsync(out.Get()));
  out.Reset();
  if (written.ok()) written = CheckCall(renameat(folder.Get(), temporary.c_str(), folder.Get(), file.value().c_str()));
  if (!written.ok()) {
    unlinkat(folder.Get(), temporary.c_str(), 0);
    // EISDIR: the name is a subkey's.
    return written.error() == EISDIR ? Errno(EEXIST) : StoreErrno(written.error());
  }
  // The rename reaches the disk with the folder's own entry list.
  fsync(folder.Get());
  return {};
}

Result<std::string> KeyStore::GetValue(std::string_view keyPath, std::string_view name, std::size_t maxBytes) const {
  const auto key = EncodeKeyPath(keyPath);
  const auto file = EncodeKeyName(name);
  if (!key || !file.ok()) return Errno(EINVAL);
  SYS_TRY_ASSIGN(const UniqueFd folder, OpenKeyFolder(root_, *key, key->size(), false));
  // O_NONBLOCK: a fifo in the tree must not hang the reader.
  UniqueFd in(openat(folder.Get(), file.value().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!in) return errno == EISDIR ? Errno(ENOENT) : LastError();
  struct stat status {};
  if (fstat(in.Get(), &status) != 0) return LastError();
  if (!S_ISREG(status.st_mode)) return Errno(ENOENT);
  if (static_cast<std::uint64_t>(status.st_size) > maxBytes) return Errno(EOVERFLOW);

  std::string content;
  char chunk[65536];
  for (;;) {
    const ssize_t got = read(in.Get(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return LastError();
    if (got == 0) break;
    if (content.size() + static_cast<std::size_t>(got) > maxBytes) return Errno(EOVERFLOW);
    content.append(chunk, static_cast<std::size_t>(got));
  }
  return content;
}

Result<std::vector<std::string>> KeyStore::ListValues(std::string_view keyPath) const {
  const auto key = EncodeKeyPath(keyPath);
  if (!key) return Errno(EINVAL);
  SYS_TRY_ASSIGN(UniqueFd folder, OpenKeyFolder(root_, *key, key->size(), false));
  std::unique_ptr<DIR, DirCloser> dir(fdopendir(folder.Get()));
  if (!dir) return LastError();
  folder.Release();

  std::vector<std::string> found;
  while (const dirent* entry = readdir(dir.get())) {
    if (entry->d_name[0] == '.') continue;
    struct stat status {};
    if (fstatat(dirfd(dir.get()), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode)) {
      continue;
    }
    if (auto decoded = DecodeKeyName(entry->d_name); decoded.ok()) found.push_back(std::move(decoded).value());
  }
  std::sort(found.begin(), found.end(), com::Utf16Less());
  return found;
}

Result<void> KeyStore::DeleteKey(std::string_view keyPath) const {
  const auto key = EncodeKeyPath(keyPath);
  if (!key) return Errno(EINVAL);
  SYS_TRY_ASSIGN(const UniqueFd parent, OpenKeyFolder(root_, *key, key->size() - 1, false));
  const char* name = key->back().c_str();
  struct stat status {};
  if (fstatat(parent.Get(), name, &status, AT_SYMLINK_NOFOLLOW) != 0) return LastError();
  if (!S_ISDIR(status.st_mode)) return Errno(ENOENT);
  const std::string doomed = TemporaryName("deleted");
  if (renameat(parent.Get(), name, parent.Get(), doomed.c_str()) != 0) return LastError();
  fsync(parent.Get());
  // The key is gone for every reader now; whatever cannot be removed stays
  // under a name the store never lists.
  static_cast<void>(DeleteFolderTreeAt(parent.Get(), doomed.c_str()));
  return {};
}

DWORD KeyStoreWin32Error(int error) {
  // The one code that no system call's errno stands for.
  if (error == EOVERFLOW) return com::ERROR_MORE_DATA;
  return com::Win32ErrorFromErrno(error);
}

std::string KeyStoreErrorText(int errnoValue) {
  switch (const DWORD error = KeyStoreWin32Error(errnoValue)) {
    case com::ERROR_FILE_NOT_FOUND: return "no such key or value";
    case com::ERROR_ACCESS_DENIED: return "access denied (the machine's store is changed by root only)";
    case com::ERROR_INVALID_PARAMETER: return "not a name the store can take (empty, or too long)";
    case com::ERROR_ALREADY_EXISTS: return "a value and a subkey of one key cannot share a name";
    case com::ERROR_MORE_DATA: return "the value is longer than the reader takes";
    case com::ERROR_DISK_FULL: return "the disk is full";
    case com::ERROR_WRITE_PROTECT: return "the store is on a read-only file system";
    default: return "error " + std::to_string(error);
  }
}

}  // namespace sys
