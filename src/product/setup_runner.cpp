#include "product/setup_runner.h"

#include <poll.h>
#include <sys/wait.h>

#include <filesystem>
#include <vector>

#include "app/command_line.h"
#include "log/file_logger.h"
#include "product/setup_window_watch.h"
#include "sys/elevated_process.h"
#include "zip/find_file_in_tree.h"

namespace ostrel {

using pagecodes::InstallResult;

namespace {

constexpr char kLaunchOnExit[] = "LAUNCHONEXIT=";
constexpr char kLogFilePlaceholder[] = "$LOGFILE$";
constexpr char kGuidPlaceholder[] = "$GUID$";
constexpr char kStubPathPlaceholder[] = "$STUBPATH$";

// How often the wait looks at the process again when nothing wakes it:
// the step past the elevation prompt shows only in /proc.
constexpr int kLookAgainMs = 100;

void ReplaceFirst(std::string& text, std::string_view placeholder, const std::string& replacement) {
  if (const std::size_t at = text.find(placeholder); at != std::string::npos)
    text.replace(at, placeholder.size(), replacement);
}

std::string CombinePath(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// The exit status, or 128 + the signal's number as shells show a death by
// a signal.
int ExitCodeForLog(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return waitStatus;
}

// Blocks until `process` has ended; meanwhile tells the owner once setup
// runs (past any prompt) and once it shows its own window.
class SetupWait {
 public:
  SetupWait(sys::ElevatedProcess& process, const SetupRequest& request, std::string setupLogPath,
            std::string setupXmlLogPath)
      : process_(process),
        request_(request),
        setupLogPath_(std::move(setupLogPath)),
        setupXmlLogPath_(std::move(setupXmlLogPath)),
        watch_(process.pid()) {}

  sys::ElevatedProcess::End Run() {
    while (!(begun_ && hidden_) && !process_.Ended()) {
      LookAgain();
      if (begun_ && hidden_) break;
      std::vector<pollfd> fds;
      if (process_.endFd() >= 0) fds.push_back({process_.endFd(), POLLIN, 0});
      if (watch_.fd() >= 0) fds.push_back({watch_.fd(), POLLIN, 0});
      poll(fds.data(), fds.size(), kLookAgainMs);
    }
    const auto end = process_.Wait();
    if (end.programRan) {
      // A setup that ended before it could be seen: the window makes way
      // all the same, as after a setup that shows none.
      Begin();
      Hide();
    }
    return end;
  }

 private:
  void LookAgain() {
    if (!begun_ && process_.ProgramBegun()) Begin();
    // Without an X server to watch there is no window to wait for: the
    // prompt is past, so setup may show its own.
    if (begun_ && !hidden_ && (!watch_.available() || watch_.WindowShown())) Hide();
  }
  void Begin() {
    if (begun_) return;
    begun_ = true;
    if (request_.addLogFile) {
      request_.addLogFile(setupLogPath_);
      request_.addLogFile(setupXmlLogPath_);
    }
  }
  void Hide() {
    if (hidden_) return;
    hidden_ = true;
    if (request_.hideWindow) request_.hideWindow();
  }

  sys::ElevatedProcess& process_;
  const SetupRequest& request_;
  const std::string setupLogPath_;
  const std::string setupXmlLogPath_;
  SetupWindowWatch watch_;
  bool begun_ = false;
  bool hidden_ = false;
};

}  // namespace

std::ptrdiff_t ExtractLaunchOnExitValue(const std::string& commandLine, std::string& value) {
  const std::size_t pos = commandLine.find(kLaunchOnExit);
  if (pos == std::string::npos) return -1;
  const std::size_t start = pos + sizeof kLaunchOnExit - 1;
  // A blank inside quotes belongs to the value; the first blank outside
  // ends it, so quotes later on the line (the log path's) stay out of it.
  std::size_t end = start;
  bool quoted = false;
  for (; end < commandLine.size(); ++end) {
    if (commandLine[end] == '"')
      quoted = !quoted;
    else if (commandLine[end] == ' ' && !quoted)
      break;
  }
  value = commandLine.substr(start, end - start);
  return static_cast<std::ptrdiff_t>(start);
}

InstallResult MapSetupExitCode(int waitStatus) {
  if (!WIFEXITED(waitStatus)) return InstallResult::kOtherError;
  switch (WEXITSTATUS(waitStatus)) {
    case 0:            // ERROR_SUCCESS
    case 3010 & 0xFF:  // ERROR_SUCCESS_REBOOT_REQUIRED
      return InstallResult::kCompleted;
    case 1602 & 0xFF:  // ERROR_INSTALL_USEREXIT
      return InstallResult::kCancelled;
    case 1603 & 0xFF:  // ERROR_INSTALL_FAILURE
      return InstallResult::kFailed;
    case 1618 & 0xFF:  // ERROR_INSTALL_ALREADY_RUNNING
      return InstallResult::kAnotherInstallationRuns;
    default: return InstallResult::kOtherError;
  }
}

SetupCommandLine ComposeSetupCommandLine(const std::string& commandLine, const std::string& setupLogPath,
                                         const std::string& runGuid, const std::string& stubPath) {
  SetupCommandLine composed;
  std::string& cmd = composed.commandLine;
  cmd = commandLine;
  const std::string quotedLogPath = app::QuoteArgument(setupLogPath);
  if (cmd.find(kLogFilePlaceholder) != std::string::npos)
    ReplaceFirst(cmd, kLogFilePlaceholder, quotedLogPath);
  else
    cmd += " /L*v " + quotedLogPath;

  std::string value;
  if (const std::ptrdiff_t start = ExtractLaunchOnExitValue(cmd, value); start >= 0) {
    composed.launchOnExitKey = value;
    ReplaceFirst(composed.launchOnExitKey, kGuidPlaceholder, runGuid);
    // In place: the same text earlier on the line is not the value.
    cmd.replace(static_cast<std::size_t>(start), value.size(), composed.launchOnExitKey);
  }

  ReplaceFirst(cmd, kStubPathPlaceholder, app::QuoteArgument(stubPath));
  return composed;
}

SetupOutcome RunSetup(const SetupRequest& request) {
  SetupOutcome outcome;
  std::string foundFolder;
  if (!zip::FindFileInTree(request.unzipFolder, kSetupFileName, foundFolder)) return outcome;
  // The elevated start names setup and its folder by absolute paths.
  const std::string setupFolder = std::filesystem::absolute(foundFolder).lexically_normal().string();
  const std::string setupPath = CombinePath(setupFolder, kSetupFileName);
  const std::string logFolder = request.setupLogFolder.empty() ? setupFolder : request.setupLogFolder;
  const std::string setupLogPath = CombinePath(logFolder, "log_" + logging::MakeUtcTimestamp() + ".txt");
  const std::string setupXmlLogPath = CombinePath(setupFolder, kSetupXmlLogName);

  const SetupCommandLine composed =
      ComposeSetupCommandLine(request.commandLine, setupLogPath, request.runGuid, request.stubPath);
  const std::string& cmd = composed.commandLine;
  outcome.launchOnExitKey = composed.launchOnExitKey;
  if (request.log) request.log->Debug("Install : cmd line: %s %s", setupPath.c_str(), cmd.c_str());

  // The line is split as setup's own start-up code would split it behind
  // its program name.
  std::vector<std::string> arguments = app::SplitCommandLine("setup " + cmd);
  arguments.front() = setupPath;

  sys::ElevatedProcess process;
  sys::ElevatedProcess::End end;
  if (process.Start(setupPath, arguments, setupFolder) == 0)
    end = SetupWait(process, request, setupLogPath, setupXmlLogPath).Run();
  if (!end.programRan) {
    if (request.log) request.log->Debug("Shell execute failed, setup cmd line: %s %s", setupPath.c_str(), cmd.c_str());
    outcome.result = InstallResult::kFailed;
    return outcome;
  }
  if (request.log) {
    request.log->Debug("Install finished");
    request.log->Debug("Install error: %d\n", ExitCodeForLog(end.waitStatus));
  }
  outcome.result = MapSetupExitCode(end.waitStatus);
  return outcome;
}

}  // namespace ostrel
