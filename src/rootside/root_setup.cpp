#include "rootside/root_setup.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>

#include "downloader/publisher_key.h"
#include "log/file_logger.h"
#include "rootside/no_follow_open.h"
#include "rootside/root_report.h"
#include "rootside/root_statement_check.h"
#include "rootside/root_work_folder.h"
#include "rootside/setup_environment.h"
#include "rootside/verified_copy.h"
#include "sys/file_io.h"
#include "zip/find_file_in_tree.h"
#include "zip/unzip_to_folder.h"

extern char** environ;

namespace rootside {
namespace {

constexpr char kPackageCopyName[] = "package.zip";
constexpr char kUnpackFolderName[] = "unpacked";
constexpr char kLogFolderName[] = "log";
constexpr char kAuthorityCopyName[] = "Xauthority";
// A package is at most what a download takes in; an authority file holds a
// few cookies.
constexpr std::uint64_t kMaxPackageBytes = STUB_MAX_PACKAGE_BYTES;
constexpr std::uint64_t kMaxAuthorityBytes = 1 << 20;

void ReplaceAll(std::string& text, const std::string& slot, const std::string& value) {
  for (std::size_t at = text.find(slot); at != std::string::npos; at = text.find(slot, at + value.size()))
    text.replace(at, slot.size(), value);
}

class RootRun {
 public:
  RootRun(const RootSetupRequest& request, int reportFd, const std::vector<std::string>& environment)
      : request_(request), reportFd_(reportFd), environment_(environment) {}

  int Run(const std::string& workBase) {
    auto folder = RootWorkFolder::Create(workBase);
    if (!folder) return Refuse("no folder of its own in " + workBase + ": " + std::strerror(errno));
    Note("working in " + folder->path());
    const auto package = CopyPackage(*folder);
    if (!package) return kRootSetupRefused;
    // With a publisher key, the statement the user side passed on is checked
    // again as root, before anything of the package is used.
    if (const auto refusal = StatementRefusalAsRoot(downloader::BuildPublisherKey(), request_, std::time(nullptr)))
      return Refuse(*refusal);
    const std::string unpacked = folder->path() + "/" + kUnpackFolderName;
    if (lseek(package->Get(), 0, SEEK_SET) != 0 || !zip::UnzipToFolder(package->Get(), unpacked, nullptr))
      return Refuse("the verified package does not unpack");
    std::string setupFolder;
    if (!zip::FindFileInTree(unpacked, kSetupFileName, setupFolder))
      return Refuse("the verified package holds no setup.exe");
    if (mkdirat(folder->fd(), kLogFolderName, 0700) != 0) return Refuse("no log folder");
    const std::string logPath =
        folder->path() + "/" + kLogFolderName + "/log_" + logging::MakeUtcTimestamp() + ".txt";
    const int status = RunSetup(setupFolder, logPath, Authority(*folder));
    if (status < 0) return kRootSetupRefused;
    WriteReport(reportFd_, ReportKind::kEnded, std::to_string(status));
    HandBack(ReportKind::kSetupLog, logPath);
    HandBack(ReportKind::kSetupXmlLog, setupFolder + "/" + kSetupXmlLogName);
    return kRootSetupRan;
  }

 private:
  void Note(const std::string& text) { WriteReport(reportFd_, ReportKind::kNote, text); }
  int Refuse(const std::string& why) {
    Note(why + "; setup is not started");
    return kRootSetupRefused;
  }

  // The package read through a descriptor of our own that followed no link,
  // copied into our folder and checked there: the copy is what gets
  // unpacked, whatever happens to the user's file meanwhile.
  std::optional<sys::UniqueFd> CopyPackage(const RootWorkFolder& folder) {
    const sys::UniqueFd source = OpenRegularFileNoFollow(request_.packagePath);
    if (!source) {
      Refuse("the package " + request_.packagePath + " does not open without following links: " +
             std::strerror(errno));
      return std::nullopt;
    }
    auto copy = CopyIntoFolder(source.Get(), folder.fd(), kPackageCopyName, kMaxPackageBytes);
    if (!copy) {
      Refuse(std::string("the package cannot be copied: ") + std::strerror(errno));
      return std::nullopt;
    }
    if (copy->sha256 != request_.packageSha256) {
      Refuse("the package's SHA-256 is " + FormatSha256(copy->sha256) + ", not the verified " +
             FormatSha256(request_.packageSha256));
      return std::nullopt;
    }
    Note("the package's copy has the verified SHA-256 " + FormatSha256(copy->sha256));
    return std::move(copy->fd);
  }

  // setup's X clients read the authority file as root: a copy of ours, so
  // that the user's path is opened once, without following links, and never
  // by setup.
  std::string Authority(const RootWorkFolder& folder) {
    if (request_.xauthority.empty()) return {};
    const sys::UniqueFd source = OpenRegularFileNoFollow(request_.xauthority);
    const auto copy =
        source ? CopyIntoFolder(source.Get(), folder.fd(), kAuthorityCopyName, kMaxAuthorityBytes) : std::nullopt;
    if (!copy) {
      Note("the display's authority file " + request_.xauthority + " is not used: " + std::strerror(errno));
      return {};
    }
    return folder.path() + "/" + kAuthorityCopyName;
  }

  // setup's wait status, or -1 when it did not start.
  int RunSetup(const std::string& setupFolder, const std::string& logPath, const std::string& authority) {
    const std::string setupPath = setupFolder + "/" + kSetupFileName;
    std::vector<std::string> arguments = {setupPath};
    std::string commandLine;
    for (std::string argument : request_.setupArguments) {
      ReplaceAll(argument, kSetupLogSlot, logPath);
      commandLine += " " + argument;
      arguments.push_back(std::move(argument));
    }
    std::vector<std::string> environment = SetupEnvironment(environment_, request_.display, authority);
    std::vector<char*> argv, envp;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, setupFolder.c_str());
    // Our standard output carries the reports; setup's output goes where
    // our errors go.
    posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, setupPath.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      Refuse(setupPath + " does not start: " + std::strerror(rc));
      return -1;
    }
    WriteReport(reportFd_, ReportKind::kStarted, setupPath + commandLine);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
  }

  // A file in our own folder, sent to the user side whole; nothing when
  // setup left none.
  void HandBack(ReportKind kind, const std::string& path) {
    const sys::UniqueFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st{};
    if (!fd || fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    std::string bytes;
    char piece[65536];
    for (ssize_t n; bytes.size() < kMaxReportPayload && (n = read(fd.Get(), piece, sizeof piece)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return;
      bytes.append(piece, static_cast<std::size_t>(n));
    }
    WriteReport(reportFd_, kind, bytes);
  }

  const RootSetupRequest& request_;
  const int reportFd_;
  const std::vector<std::string>& environment_;
};

}  // namespace

int RunRootSetup(const RootSetupRequest& request, int reportFd, const std::vector<std::string>& environment,
                 const std::string& workBase) {
  return RootRun(request, reportFd, environment).Run(workBase);
}

std::string RootWorkBase() { return STUB_ROOT_WORK_DIR; }

bool MaybeRunRootSetup(int argc, char** argv, int& exitStatus) {
  if (argc < 2 || std::strcmp(argv[1], kRootSetupRole) != 0) return false;
  // The user side may go away while setup runs; setup still ends in order.
  signal(SIGPIPE, SIG_IGN);
  umask(077);
  exitStatus = kRootSetupRefused;
  if (geteuid() != 0) {
    WriteReport(STDOUT_FILENO, ReportKind::kNote, "not running as root; setup is not started");
    return true;
  }
  const auto request = ParseRootSetupArguments(std::vector<std::string>(argv + 1, argv + argc));
  if (!request) {
    WriteReport(STDOUT_FILENO, ReportKind::kNote, "the request on the command line is malformed; setup is not started");
    return true;
  }
  std::vector<std::string> environment;
  for (char** entry = environ; entry && *entry; ++entry) environment.emplace_back(*entry);
  exitStatus = RunRootSetup(*request, STDOUT_FILENO, environment, RootWorkBase());
  return true;
}

}  // namespace rootside
