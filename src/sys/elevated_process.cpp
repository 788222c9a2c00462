#include "sys/elevated_process.h"

#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <utility>

extern char** environ;

namespace sys {
namespace {

bool IsExecutable(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

// pkexec from PATH (absolute entries only: a relative one would make the
// current folder decide what asks for root), else where Debian puts it.
std::string FindPkexec() {
  if (const char* path = std::getenv("PATH")) {
    std::string entries = path;
    std::size_t start = 0;
    while (start <= entries.size()) {
      const std::size_t end = std::min(entries.find(':', start), entries.size());
      const std::string folder = entries.substr(start, end - start);
      if (!folder.empty() && folder.front() == '/' && IsExecutable(folder + "/pkexec")) return folder + "/pkexec";
      start = end + 1;
    }
  }
  return IsExecutable("/usr/bin/pkexec") ? "/usr/bin/pkexec" : std::string();
}

// env runs as root, so it is taken only from the system's own folders.
std::string FindEnv() {
  for (const char* candidate : {"/usr/bin/env", "/bin/env"})
    if (IsExecutable(candidate)) return candidate;
  return {};
}

bool IsPassedOn(const std::string& name) {
  return name == "DISPLAY" || name == "XAUTHORITY" || name == "WAYLAND_DISPLAY" || name == "XDG_RUNTIME_DIR" ||
         name == "LANG" || name == "LANGUAGE" || name.rfind("LC_", 0) == 0;
}

std::vector<std::string> ProcessEnvironment() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry && *entry; ++entry) entries.emplace_back(*entry);
  return entries;
}

// The name of the program the process runs now (or ran when it ended: a
// zombie keeps it), as /proc shows it to every account.
std::optional<std::string> ProcessName(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t open = stat.find('(');
  const std::size_t close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  return stat.substr(open + 1, close - open - 1);
}

// Through pkexec the program has run once the process no longer runs one of
// the two steps in front of it. Nothing when /proc cannot tell.
std::optional<bool> PastFrontEnd(pid_t pid) {
  const auto name = ProcessName(pid);
  if (!name) return std::nullopt;
  return *name != "pkexec" && *name != "env";
}

}  // namespace

std::optional<std::vector<std::string>> ElevationCommand(const std::string& program,
                                                         const std::vector<std::string>& arguments,
                                                         const std::string& workingFolder,
                                                         const std::vector<std::string>& environment) {
  // env takes a word with "=" for an assignment: such a program is named
  // relative to its folder, the folder env has just entered.
  std::string command = program;
  if (program.empty() || program.front() != '/' || workingFolder.empty() || workingFolder.front() != '/') {
    errno = EINVAL;
    return std::nullopt;
  }
  if (program.find('=') != std::string::npos) {
    const std::size_t slash = program.rfind('/');
    const std::string name = program.substr(slash + 1);
    std::string folder = program.substr(0, slash);
    std::string working = workingFolder;
    while (working.size() > 1 && working.back() == '/') working.pop_back();
    if (folder != working || name.find('=') != std::string::npos) {
      errno = EINVAL;
      return std::nullopt;
    }
    command = "./" + name;
  }
  const std::string pkexec = FindPkexec();
  const std::string env = FindEnv();
  if (pkexec.empty() || env.empty()) {
    errno = ENOENT;
    return std::nullopt;
  }

  // The program (absolute) ends pkexec's options; "--" ends env's, so no
  // folder, value or program name can be read as an option of either.
  std::vector<std::string> line = {pkexec, env, "-C", workingFolder, "--"};
  bool hasDisplay = false, hasAuthority = false;
  std::string home;
  for (const auto& entry : environment) {
    const std::size_t eq = entry.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = entry.substr(0, eq);
    if (name == "HOME") home = entry.substr(eq + 1);
    if (!IsPassedOn(name)) continue;
    hasDisplay = hasDisplay || name == "DISPLAY";
    hasAuthority = hasAuthority || name == "XAUTHORITY";
    line.push_back(entry);
  }
  // Without XAUTHORITY an X client reads ~/.Xauthority, which for root is
  // root's own file: the user's is named explicitly.
  if (hasDisplay && !hasAuthority && !home.empty() && home.front() == '/' &&
      access((home + "/.Xauthority").c_str(), F_OK) == 0)
    line.push_back("XAUTHORITY=" + home + "/.Xauthority");
  line.push_back(command);
  line.insert(line.end(), arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end());
  return line;
}

ElevatedProcess::ElevatedProcess(ElevatedProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), pidfd_(std::move(other.pidfd_)), throughFrontEnd_(other.throughFrontEnd_) {}

ElevatedProcess::~ElevatedProcess() {
  if (pid_ <= 0) return;
  while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
}

int ElevatedProcess::Start(const std::string& program, const std::vector<std::string>& arguments,
                           const std::string& workingFolder) {
  if (pid_ > 0) return EBUSY;
  std::vector<std::string> line;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  throughFrontEnd_ = geteuid() != 0;
  if (throughFrontEnd_) {
    auto command = ElevationCommand(program, arguments, workingFolder, ProcessEnvironment());
    if (!command) {
      posix_spawn_file_actions_destroy(&actions);
      return errno;
    }
    line = std::move(*command);
  } else {
    if (program.empty() || program.front() != '/') {
      posix_spawn_file_actions_destroy(&actions);
      return EINVAL;
    }
    line = arguments;
    if (line.empty()) line.push_back(program);
    posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
  }
  std::vector<char*> argv;
  for (auto& element : line) argv.push_back(element.data());
  argv.push_back(nullptr);
  // pkexec is the one program started through the front end; its own
  // environment check and clearing applies to what it inherits from us.
  const std::string& file = throughFrontEnd_ ? line.front() : program;
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, file.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return rc;
  pid_ = pid;
  pidfd_.Reset(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  return 0;
}

bool ElevatedProcess::ProgramBegun() const {
  if (pid_ <= 0) return false;
  return !throughFrontEnd_ || PastFrontEnd(pid_).value_or(false);
}

bool ElevatedProcess::Ended() const {
  if (pid_ <= 0) return true;
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) < 0) return errno != EINTR;
  return info.si_pid != 0;
}

ElevatedProcess::End ElevatedProcess::Wait() {
  End end;
  if (pid_ <= 0) return end;
  // Ended but not reaped: /proc still shows what the process ran last.
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  const std::optional<bool> ran = throughFrontEnd_ ? PastFrontEnd(pid_) : std::optional<bool>(true);
  while (waitpid(pid_, &end.waitStatus, 0) < 0) {
    if (errno != EINTR) break;
  }
  // Without /proc only pkexec's own refusals tell: a program that itself
  // ends with 126 or 127 then counts as not started.
  const bool frontEndStatus =
      WIFEXITED(end.waitStatus) && (WEXITSTATUS(end.waitStatus) == 126 || WEXITSTATUS(end.waitStatus) == 127);
  end.programRan = ran.value_or(!frontEndStatus);
  pid_ = -1;
  pidfd_.Reset();
  return end;
}

}  // namespace sys
