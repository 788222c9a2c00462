// What the probes under bench/ share about their runs: each run of a
// program gets fresh TMPDIR, HOME and XDG folders and a process group of its
// own, and ends with every process it started, found through /proc and this
// process as their subreaper.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/own_network_namespace.h"
#include "support/scratch_folder.h"

namespace bench {

using Clock = std::chrono::steady_clock;

constexpr auto kEndLimit = std::chrono::seconds(15);

struct Program {
  std::string name;
  std::vector<std::string> argv;
};

// A file of /proc, whole; empty when its process has gone (a read of a
// process that ends under it fails, and std::filebuf would throw).
inline std::string ReadProcFile(const std::string& path) {
  std::string text;
  const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) return text;
  char buffer[4096];
  for (ssize_t got; (got = read(file, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
  close(file);
  return text;
}

// The processes that name `parent` as theirs, from /proc.
inline std::vector<pid_t> ChildrenOf(pid_t parent) {
  std::vector<pid_t> children;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string text = ReadProcFile(entry.path() / "stat");
    // The command's name is in parentheses and may hold anything; the
    // fields after its last one are state, then the parent.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent)
      children.push_back(static_cast<pid_t>(std::stoi(name)));
  }
  return children;
}

// One run's folders, fresh and empty, and the environment that names them.
class RunFolders {
 public:
  RunFolders(const std::string& parent, const std::string& name) : path_(parent + "/" + name) {
    for (const char* sub :
         {"", "/tmp", "/home", "/home/.cache", "/home/.config", "/home/.local/share", "/home/.local/state", "/runtime"})
      mkdir((path_ + sub).c_str(), 0700);
  }
  ~RunFolders() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  RunFolders(const RunFolders&) = delete;
  RunFolders& operator=(const RunFolders&) = delete;

  const std::string& path() const { return path_; }

  // The probe's own environment with the run's folders; nothing reaches a
  // desktop session outside the probe's X server.
  std::vector<std::string> Environment() const {
    const std::map<std::string, std::string> own = {
        {"TMPDIR", path_ + "/tmp"},
        {"HOME", path_ + "/home"},
        {"XDG_CACHE_HOME", path_ + "/home/.cache"},
        {"XDG_CONFIG_HOME", path_ + "/home/.config"},
        {"XDG_DATA_HOME", path_ + "/home/.local/share"},
        {"XDG_STATE_HOME", path_ + "/home/.local/state"},
        {"XDG_RUNTIME_DIR", path_ + "/runtime"},
    };
    const std::set<std::string> dropped = {"WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"};
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
      const std::string text = *entry;
      const std::string name = text.substr(0, text.find('='));
      if (!own.count(name) && !dropped.count(name)) environment.push_back(text);
    }
    for (const auto& [name, value] : own) environment.push_back(name + "=" + value);
    return environment;
  }

 private:
  std::string path_;
};

// Starts `program` in a process group of its own, in `folders`; its output
// goes to the folder's log.
inline pid_t Start(const Program& program, const RunFolders& folders) {
  std::vector<std::string> environment = folders.Environment();
  std::vector<char*> argv, envp;
  for (const auto& a : program.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string log = folders.path() + "/output.log";
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    if (chdir(folders.path().c_str()) != 0) _exit(126);
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // Also here, so that the group exists before anything is sent to it.
  if (pid > 0) setpgid(pid, pid);
  return pid;
}

// Kills the run's group and every process the run started that left it:
// those come to this process as their subreaper when their parents end.
// `kept` are the children that are not the run's (the X server, the window
// manager). False when some process would not end.
inline bool EndRun(pid_t group, const std::set<pid_t>& kept) {
  const auto deadline = Clock::now() + kEndLimit;
  while (Clock::now() < deadline) {
    kill(-group, SIGKILL);
    bool any = false;
    for (const pid_t child : ChildrenOf(getpid())) {
      if (kept.count(child)) continue;
      any = true;
      kill(child, SIGKILL);
      waitpid(child, nullptr, WNOHANG);
    }
    if (!any && kill(-group, 0) != 0 && errno == ESRCH) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

inline std::string Tail(const std::string& path) {
  const std::string text = testing_support::ReadTextFile(path);
  return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
}

// As root, the probes enter a network namespace of their own with loopback
// up (testing_support::EnterOwnNetworkNamespace): the programs need it for
// their abstract sockets (a program's single-instance name must not meet one
// of another program on the machine) and for a server on 127.0.0.1 that only
// they reach. The X server stays outside; its socket file still reaches it.
using testing_support::EnterOwnNetworkNamespace;

}  // namespace bench
