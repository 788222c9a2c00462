// A process of the installing account that can write its files but cannot
// ask for root itself: what a sandboxed program with access to the home
// folder and /tmp could do to ride the installation. It runs as the
// account, in a child of the test, until the object goes.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/polkit_authority.h"
#include "support/scratch_folder.h"

namespace testing_support {

class AccountAttacker {
 public:
  // `attack` runs in the child once it is the account, until it returns or
  // the object goes.
  AccountAttacker(uid_t uid, gid_t gid, const std::function<void()>& attack) {
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      // Set after the change of user, which clears it; nothing of the
      // test may run on in this child, whatever the attack throws.
      if (!BecomeAccount(uid, gid) || prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(1);
      try {
        attack();
      } catch (...) {
        _exit(2);
      }
      _exit(0);
    }
  }
  ~AccountAttacker() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  AccountAttacker(const AccountAttacker&) = delete;
  AccountAttacker& operator=(const AccountAttacker&) = delete;

 private:
  pid_t pid_ = -1;
};

// True while a process named `name` runs with the real user `uid`, as /proc
// shows every account's processes.
inline bool ProcessRunsAs(const std::string& name, uid_t uid) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    std::ifstream comm(entry.path() / "comm");
    std::string found;
    if (!std::getline(comm, found) || found != name) continue;
    struct stat st{};
    if (stat(entry.path().c_str(), &st) == 0 && st.st_uid == uid) return true;
  }
  return false;
}

// The regular files of the account under `roots`, links not followed and
// folders it cannot read skipped.
inline std::vector<std::filesystem::path> FilesOf(uid_t uid, const std::vector<std::filesystem::path>& roots) {
  std::vector<std::filesystem::path> files;
  for (const auto& root : roots) {
    std::error_code error;
    std::filesystem::recursive_directory_iterator walk(
        root, std::filesystem::directory_options::skip_permission_denied, error);
    for (; !error && walk != std::filesystem::recursive_directory_iterator(); walk.increment(error)) {
      struct stat st{};
      if (lstat(walk->path().c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == uid)
        files.push_back(walk->path());
    }
  }
  return files;
}

// `bytes` in place of whatever `path` names: written beside and renamed
// over it, so that a reader of the path sees the one or the other whole
// (and a program running from the old file goes on undisturbed).
inline void ReplaceFile(const std::filesystem::path& path, const std::string& bytes, mode_t mode) {
  const std::string beside = path.string() + ".swap";
  {
    std::ofstream out(beside, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  chmod(beside.c_str(), mode);
  std::error_code error;
  std::filesystem::rename(beside, path, error);
  if (error) std::filesystem::remove(beside, error);
}

// `bytes` written into the file itself, as a reader that opens it later
// sees them (nothing happens to a file that runs: ETXTBSY).
inline void RewriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) out << bytes;
  chmod(path.c_str(), 0755);
}

}  // namespace testing_support
