#include "product/setup_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/command_line.h"
#include "log/file_logger.h"
#include "product/setup_window_watch.h"
#include "product/user_log_copy.h"
#include "rootside/root_report.h"
#include "rootside/sealed_image.h"
#include "rootside/setup_environment.h"
#include "sys/elevated_process.h"

extern char** environ;

namespace product {

using pagecodes::InstallResult;

namespace {

constexpr char kLaunchOnExit[] = "LAUNCHONEXIT=";
constexpr char kLogFilePlaceholder[] = "$LOGFILE$";
constexpr char kGuidPlaceholder[] = "$GUID$";
constexpr char kStubPathPlaceholder[] = "$STUBPATH$";

// How often the wait looks at setup's window again when nothing wakes it.
constexpr int kLookAgainMs = 100;
// What is kept of the root side's standard error (pkexec's words, when it
// refuses) for telling why it ended; all of it is passed on to ours.
constexpr std::size_t kKeptErrorBytes = 4096;

// Writes bytes to this process's standard error, as far as it takes them.
// A standard error whose reader has gone must not end the installer: the
// write's SIGPIPE, which goes to the writing thread, is held back and
// taken off again.
void PassOnToStandardError(const char* bytes, std::size_t size) {
  sigset_t pipeSignal, previous;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
  bool broken = false;
  for (std::size_t written = 0; written < size;) {
    const ssize_t w = write(STDERR_FILENO, bytes + written, size - written);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      broken = w < 0 && errno == EPIPE;
      break;
    }
    written += static_cast<std::size_t>(w);
  }
  if (broken) {
    const timespec now{};
    while (sigtimedwait(&pipeSignal, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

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

// The user's display for setup's window, and the authority file for it;
// values pkexec would call suspicious are left out.
void AddUsersDisplay(rootside::RootSetupRequest& request) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display || !rootside::IsAcceptedEnvironmentValue("DISPLAY", display)) return;
  request.display = display;
  std::string authority;
  if (const char* given = std::getenv("XAUTHORITY"); given && *given) {
    authority = given;
  } else if (const char* home = std::getenv("HOME"); home && *home == '/') {
    // Without XAUTHORITY an X client reads ~/.Xauthority, which for root is
    // root's own file: the user's is named explicitly.
    if (access((std::string(home) + "/.Xauthority").c_str(), F_OK) == 0) authority = std::string(home) + "/.Xauthority";
  }
  if (!authority.empty() && authority.front() == '/' && rootside::IsAcceptedEnvironmentValue("XAUTHORITY", authority))
    request.xauthority = authority;
}

std::vector<std::string> ProcessEnvironment() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry && *entry; ++entry) entries.emplace_back(*entry);
  return entries;
}

// The program for the root side, sealed: the running image, or the file a
// test names.
sys::UniqueFd RootSideImage(const std::string& program) {
  if (program.empty()) return rootside::SealedRunningImage();
  const sys::UniqueFd file(open(program.c_str(), O_RDONLY | O_CLOEXEC));
  return file ? rootside::SealedCopyOf(file.Get()) : sys::UniqueFd();
}

// Blocks until the root side has ended, reading what it reports: tells the
// owner once setup runs and once it shows its own window, logs the root
// side's notes and writes the user's copies of setup's logs.
class SetupWait {
 public:
  SetupWait(sys::ElevatedProcess& process, sys::UniqueFd reports, sys::UniqueFd errors, const SetupRequest& request,
            std::string logCopyName)
      : process_(process),
        reports_(std::move(reports)),
        errors_(std::move(errors)),
        request_(request),
        logCopyName_(std::move(logCopyName)),
        watch_(process.pid()) {}

  // setup's wait status, or nothing when setup never ran.
  std::optional<int> Run() {
    while (reports_ || !process_.Ended()) {
      LookAgain();
      // The reports come first; only once they end does the process's
      // own end matter.
      std::vector<pollfd> fds;
      if (reports_) fds.push_back({reports_.Get(), POLLIN, 0});
      else if (process_.endFd() >= 0) fds.push_back({process_.endFd(), POLLIN, 0});
      if (begun_ && !hidden_ && watch_.fd() >= 0) fds.push_back({watch_.fd(), POLLIN, 0});
      // Standard error last: whoever holds it open (a program setup left
      // running) does not keep the wait from ending.
      const std::size_t errorsAt = fds.size();
      if (errors_) fds.push_back({errors_.Get(), POLLIN, 0});
      const bool woken = poll(fds.data(), fds.size(), kLookAgainMs) > 0;
      const bool reportsReady = woken && reports_ && (fds.front().revents & (POLLIN | POLLHUP | POLLERR)) != 0;
      if (woken && errors_ && (fds[errorsAt].revents & (POLLIN | POLLHUP | POLLERR)) != 0) ReadErrors();
      if (reportsReady) ReadReports();
    }
    frontEndStatus_ = process_.Wait();
    // What it wrote just before it ended; the descriptor does not block.
    while (errors_ && ReadErrors()) {
    }
    if (!ended_) {
      if (request_.log && WIFEXITED(frontEndStatus_))
        request_.log->Debug("Root side ended with %d before setup ran", WEXITSTATUS(frontEndStatus_));
      if (request_.log && !errorText_.empty())
        request_.log->Debug("Root side's standard error: %s", errorText_.c_str());
      return std::nullopt;
    }
    // A setup that ended before it could be seen: the window makes way
    // all the same, as after a setup that shows none.
    Begin();
    Hide();
    return status_;
  }

  // After Run: the wait status of the started process (pkexec's own when
  // it refused), whether the root side reported anything at all, and the
  // start of its standard error.
  int frontEndStatus() const { return frontEndStatus_; }
  bool heardFromRootSide() const { return heard_; }
  const std::string& errorText() const { return errorText_; }

 private:
  // Passes what arrived on to this process's standard error, as it went
  // there before, and keeps its start. False once nothing more is to be
  // read now.
  bool ReadErrors() {
    char buffer[4096];
    const ssize_t n = read(errors_.Get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) return true;
    if (n < 0 && errno == EAGAIN) return false;
    if (n <= 0) {
      errors_.Reset();
      return false;
    }
    PassOnToStandardError(buffer, static_cast<std::size_t>(n));
    const std::size_t room = kKeptErrorBytes - std::min(kKeptErrorBytes, errorText_.size());
    errorText_.append(buffer, std::min(room, static_cast<std::size_t>(n)));
    return true;
  }

  void LookAgain() {
    // Without an X server to watch there is no window to wait for: the
    // prompt is past, so setup may show its own.
    if (begun_ && !hidden_ && (!watch_.available() || watch_.WindowShown())) Hide();
  }

  void ReadReports() {
    char buffer[65536];
    const ssize_t n = read(reports_.Get(), buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {
      reports_.Reset();
      return;
    }
    reader_.Feed(std::string_view(buffer, static_cast<std::size_t>(n)));
    while (auto report = reader_.Next()) Take(*report);
    if (reader_.broken()) {
      if (request_.log) request_.log->Error("Root side: its reports break their format; the rest is ignored");
      reports_.Reset();
    }
  }

  void Take(const rootside::Report& report) {
    heard_ = true;
    switch (report.kind) {
      case rootside::ReportKind::kNote:
        if (request_.log) request_.log->Debug("Root side: %s", report.payload.c_str());
        break;
      case rootside::ReportKind::kStarted:
        if (request_.log) request_.log->Debug("Install : cmd line: %s", report.payload.c_str());
        Begin();
        break;
      case rootside::ReportKind::kEnded:
        if (!begun_) break;  // an end without a start is no setup's
        ended_ = true;
        status_ = std::atoi(report.payload.c_str());
        break;
      case rootside::ReportKind::kSetupLog: Keep(logCopyName_, report.payload); break;
      case rootside::ReportKind::kSetupXmlLog: Keep(XmlCopyName(), report.payload); break;
    }
  }

  std::string XmlCopyName() const { return logCopyName_ + "." + kSetupXmlLogName; }

  void Keep(const std::string& name, const std::string& bytes) {
    if (request_.setupLogFolder.empty()) return;
    if (!WriteUserLogCopy(request_.setupLogFolder, name, bytes) && request_.log)
      request_.log->Error("Install: setup's log %s could not be kept in %s", name.c_str(),
                          request_.setupLogFolder.c_str());
  }

  void Begin() {
    if (begun_) return;
    begun_ = true;
    if (request_.addLogFile && !request_.setupLogFolder.empty()) {
      request_.addLogFile(CombinePath(request_.setupLogFolder, logCopyName_));
      request_.addLogFile(CombinePath(request_.setupLogFolder, XmlCopyName()));
    }
  }
  void Hide() {
    if (hidden_) return;
    hidden_ = true;
    if (request_.hideWindow) request_.hideWindow();
  }

  sys::ElevatedProcess& process_;
  sys::UniqueFd reports_;
  sys::UniqueFd errors_;
  const SetupRequest& request_;
  const std::string logCopyName_;
  SetupWindowWatch watch_;
  rootside::ReportReader reader_;
  bool begun_ = false;
  bool hidden_ = false;
  bool ended_ = false;
  bool heard_ = false;
  int status_ = 0;
  int frontEndStatus_ = 0;
  std::string errorText_;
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
  // setup's log lies in the root side's folder, which only the root side
  // knows: it fills the slot in.
  const SetupCommandLine composed =
      ComposeSetupCommandLine(request.commandLine, rootside::kSetupLogSlot, request.runGuid, request.stubPath);
  const std::string& cmd = composed.commandLine;
  outcome.launchOnExitKey = composed.launchOnExitKey;
  auto failed = [&](const char* why) {
    if (request.log) {
      request.log->Debug("Install: %s", why);
      request.log->Debug("Shell execute failed, setup cmd line: %s %s", kSetupFileName, cmd.c_str());
    }
    outcome.result = InstallResult::kFailed;
    return outcome;
  };
  if (!request.packageSha256 || request.packagePath.empty() || request.packagePath.front() != '/')
    return failed("there is no verified package; setup is not started");

  rootside::RootSetupRequest root;
  root.packagePath = request.packagePath;
  root.packageSha256 = *request.packageSha256;
  root.statement = request.publisherStatement;
  if (!root.statement.empty()) {
    root.productCode = request.statementProductCode;
    root.installedVersion = request.statementInstalledVersion;
  }
  AddUsersDisplay(root);
  // The line is split as setup's own start-up code would split it behind
  // its program name.
  root.setupArguments = app::SplitCommandLine("setup " + cmd);
  root.setupArguments.erase(root.setupArguments.begin());

  const sys::UniqueFd image = RootSideImage(request.rootSideProgram);
  if (!image) return failed("the program for the root side could not be sealed");
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return failed("no pipe for the root side's reports");
  sys::UniqueFd reports(pipeFds[0]);
  sys::UniqueFd reportsIn(pipeFds[1]);
  // The root side's standard error comes through a pipe of ours: where
  // pkexec refuses, its words there are the one place that tells a prompt
  // refused from an agent that is missing.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return failed("no pipe for the root side's standard error");
  sys::UniqueFd errors(pipeFds[0]);
  sys::UniqueFd errorsIn(pipeFds[1]);
  fcntl(errors.Get(), F_SETFL, fcntl(errors.Get(), F_GETFL) | O_NONBLOCK);
  const std::string logCopyName = "log_" + logging::MakeUtcTimestamp() + ".txt";

  sys::ElevatedProcess process;
  if (const sys::Result<void> started =
          process.Start(image.Get(), rootside::FormatRootSetupArguments(root),
                        rootside::ElevationEnvironment(ProcessEnvironment()), reportsIn.Get(), errorsIn.Get());
      !started.ok()) {
    if (request.log) request.log->Debug("Install: the root side did not start: %s", started.ErrorText().c_str());
    return failed("setup is not started");
  }
  // Only the root side holds the writing end now: its end ends the reports.
  reportsIn.Reset();
  errorsIn.Reset();
  SetupWait wait(process, std::move(reports), std::move(errors), request, logCopyName);
  const std::optional<int> status = wait.Run();
  if (!status) {
    // Only pkexec ends the root side before its first report; the root
    // side's own refusals come with a note.
    if (!wait.heardFromRootSide()) outcome.failure = ElevationFailureReason(wait.frontEndStatus(), wait.errorText());
    return failed("setup did not run");
  }
  if (request.log) {
    request.log->Debug("Install finished");
    request.log->Debug("Install error: %d\n", ExitCodeForLog(*status));
  }
  outcome.result = MapSetupExitCode(*status);
  if (outcome.result == InstallResult::kFailed || outcome.result == InstallResult::kOtherError)
    outcome.failure = FailureReason::kSetupFailed;
  return outcome;
}

}  // namespace product
