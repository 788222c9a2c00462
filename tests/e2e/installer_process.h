// The whole program as a user starts it, with a page set of the test's own:
// a copy of build/stub with the test's pages appended (stubtool pack, as the
// build appends pages/), started as a launcher in a scratch TMPDIR and HOME
// with a support copy of its log, and waited for with a generous limit that
// only fails a test that hangs.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/scratch_folder.h"
#include "sys/process.h"

namespace testing_support {

// A child that ran and ended with status 0.
inline bool ExitedWithZero(const sys::Result<int>& waitStatus) {
  return waitStatus.ok() && WIFEXITED(waitStatus.value()) && WEXITSTATUS(waitStatus.value()) == 0;
}

// The relaunched copy, the launcher's one child; -1 when it has none.
inline pid_t CopyOf(pid_t launcher) {
  const std::string children =
      ReadTextFile("/proc/" + std::to_string(launcher) + "/task/" + std::to_string(launcher) + "/children");
  return children.empty() ? -1 : std::stoi(children);
}

// Writes each (path, text) below `folder` and packs them into a copy of
// `program` at `output`. False when stubtool failed.
inline bool PackProgram(const std::string& program, const std::string& folder,
                        const std::vector<std::pair<std::string, std::string>>& pages, const std::string& output) {
  std::filesystem::remove_all(folder);
  for (const auto& [path, text] : pages) {
    const std::filesystem::path file = std::filesystem::path(folder) / path;
    std::filesystem::create_directories(file.parent_path());
    WriteTextFile(file, text);
  }
  const auto status = sys::SpawnAndWait(STUBTOOL_PATH, {"stubtool", "pack", "--keep-symbols", program, folder, output});
  return ExitedWithZero(status);
}

// One started program (a launcher, or a server the test needs). The
// destructor kills a process that is still running.
class InstallerProcess {
 public:
  // argv[0] is the program's path. `environment` entries ("NAME=VALUE")
  // replace the test process's own; "NAME=" with nothing after it removes
  // NAME. `inChild` runs in the child right before the program starts (to
  // become another account, say); when it fails, the child ends with 126.
  InstallerProcess(std::vector<std::string> argv, const std::vector<std::string>& environment,
                   const std::function<bool()>& inChild = {}) {
    std::vector<std::string> entries;
    for (char** variable = environ; *variable != nullptr; ++variable) {
      const std::string entry = *variable;
      const std::string name = entry.substr(0, entry.find('='));
      bool replaced = false;
      for (const auto& own : environment) replaced = replaced || own.substr(0, own.find('=')) == name;
      if (!replaced) entries.push_back(entry);
    }
    for (const auto& own : environment) {
      if (own.back() != '=') entries.push_back(own);
    }
    // The last word on a name is the caller's last entry for it.
    for (auto it = entries.begin(); it != entries.end();) {
      const std::string name = it->substr(0, it->find('=') + 1);
      bool later = false;
      for (auto next = it + 1; next != entries.end() && !later; ++next) later = next->rfind(name, 0) == 0;
      it = later ? entries.erase(it) : it + 1;
    }
    std::vector<char*> envp;
    for (auto& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<char*> arguments;
    for (auto& argument : argv) arguments.push_back(argument.data());
    arguments.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      // A group of its own, so that a test that gives up ends the relaunched
      // copy too, not only the launcher.
      setpgid(0, 0);
      const int null = open("/dev/null", O_WRONLY);
      if (null >= 0 && !std::getenv("STUB_TEST_SHOW_OUTPUT")) {
        dup2(null, 1);
        dup2(null, 2);
      }
      if (inChild && !inChild()) _exit(126);
      execve(arguments[0], arguments.data(), envp.data());
      _exit(127);
    }
  }
  ~InstallerProcess() {
    if (pid_ > 0) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  InstallerProcess(const InstallerProcess&) = delete;
  InstallerProcess& operator=(const InstallerProcess&) = delete;

  pid_t pid() const { return pid_; }

  // The exit status once the process has ended within `limit`; nothing (and
  // the process killed) when it did not.
  std::optional<int> WaitForExit(std::chrono::seconds limit = std::chrono::seconds(90)) {
    if (pid_ <= 0) return std::nullopt;
    const int handle = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    pollfd ended{handle, POLLIN, 0};
    const bool done = handle >= 0 && poll(&ended, 1, static_cast<int>(limit.count() * 1000)) == 1;
    if (handle >= 0) close(handle);
    if (!done) kill(-pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    if (!done || !WIFEXITED(status)) return std::nullopt;
    return WEXITSTATUS(status);
  }

 private:
  pid_t pid_ = -1;
};

}  // namespace testing_support
