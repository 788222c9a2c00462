// Running the setup runner in a forked child, as root or as an unprivileged
// account (so that the start goes through pkexec), with real setup programs:
// small shell scripts named setup.exe that record what they were given,
// packed into a package that the root side (build/stub in its root-setup
// role) verifies, unpacks and runs.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "log/file_logger.h"
#include "pagecodes/install_result.h"
#include "product/setup_runner.h"
#include "support/page_code_printer.h"
#include "rootside/sha256_digest.h"
#include "support/polkit_authority.h"
#include "support/scratch_folder.h"
#include "sys/unique_fd.h"
#include "zip/zip_builder.h"

namespace product_tests {

// The unprivileged account that runs the runner, and the polkit rules for
// it: programs under a "stub-granted" folder may run as root, everything
// else is refused.
inline constexpr char kAccount[] = "stubtest";
inline constexpr char kRules[] = R"(polkit.addRule(function(action, subject) {
  if (action.id == "org.freedesktop.policykit.exec" && subject.user == "stubtest")
  {
    var line = action.lookup("command_line");
    // An administrator's password, which only an authentication agent can ask for.
    if (line.indexOf("/stub-ask/") >= 0) return polkit.Result.AUTH_ADMIN;
    return line.indexOf("/stub-granted/") >= 0 ? polkit.Result.YES : polkit.Result.NO;
  }
});
)";

// What the child saw.
struct SetupRun {
  // Nothing when the child did not report one.
  std::optional<pagecodes::InstallResult> result;
  // What the page is told (FailureReasonName).
  std::string failure;
  std::string launchOnExitKey;
  // "file <path>" for each addLogFile call and "hide <probe's note>" for
  // each hideWindow call, in their order.
  std::vector<std::string> events;
  // The run log's text.
  std::string log;
  bool childFailed = true;
};

struct SetupHooks {
  // Its answer is recorded with the hide event (e.g. what was on screen).
  std::function<std::string()> onHide;
  std::function<void(const std::string&)> onLogFile;
  // Runs in the child before RunSetup, after it became the account.
  std::function<void()> prepare;
};

namespace details {

inline void WriteField(int fd, const std::string& text) {
  const std::string record = std::to_string(text.size()) + ":" + text;
  for (std::size_t done = 0; done < record.size();) {
    const ssize_t n = write(fd, record.data() + done, record.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

inline bool ReadField(const std::string& data, std::size_t& at, std::string& field) {
  const std::size_t colon = data.find(':', at);
  if (colon == std::string::npos) return false;
  const std::size_t size = std::stoul(data.substr(at, colon - at));
  if (colon + 1 + size > data.size()) return false;
  field = data.substr(colon + 1, size);
  at = colon + 1 + size;
  return true;
}

}  // namespace details

// Runs RunSetup(request) in a child: as `account` when given (uid, gid),
// else as we are. The request's callbacks and log are the child's own.
inline SetupRun RunSetupInChild(product::SetupRequest request, const SetupHooks& hooks = {},
                                std::optional<std::pair<uid_t, gid_t>> account = std::nullopt) {
  int fds[2];
  SetupRun run;
  if (pipe2(fds, O_CLOEXEC) != 0) return run;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    if (account && !testing_support::BecomeAccount(account->first, account->second)) _exit(100);
    if (hooks.prepare) hooks.prepare();
    std::vector<std::string> events;
    logging::FileLogger log;
    request.log = &log;
    request.addLogFile = [&](const std::string& path) {
      events.push_back("file " + path);
      if (hooks.onLogFile) hooks.onLogFile(path);
    };
    request.hideWindow = [&] { events.push_back("hide " + (hooks.onHide ? hooks.onHide() : std::string())); };
    const product::SetupOutcome outcome = product::RunSetup(request);
    details::WriteField(fds[1], std::to_string(PageCode(outcome.result)));
    details::WriteField(fds[1], outcome.launchOnExitKey);
    details::WriteField(fds[1], testing_support::ReadTextFile(log.logPath()));
    details::WriteField(fds[1], std::string(product::FailureReasonName(outcome.failure)));
    for (const auto& event : events) details::WriteField(fds[1], event);
    _exit(0);
  }
  close(fds[1]);
  std::string data;
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    data.append(buffer, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  std::size_t at = 0;
  std::string result;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !details::ReadField(data, at, result) ||
      !details::ReadField(data, at, run.launchOnExitKey) || !details::ReadField(data, at, run.log) ||
      !details::ReadField(data, at, run.failure))
    return run;
  run.result = pagecodes::FromPageCode<pagecodes::InstallResult>(std::stoi(result));
  for (std::string event; details::ReadField(data, at, event);) run.events.push_back(event);
  run.childFailed = false;
  return run;
}

// A setup.exe in `folder` (made, with its parents, readable by everyone)
// that writes its uid, working folder, arguments (one a line, $0 first) and
// environment into `record`/uid, cwd, args and env, then runs `tail` (shell
// text; by default it exits with `status`).
inline void WriteSetupScript(const std::string& folder, const std::string& record, int status,
                             const std::string& tail = {}) {
  std::filesystem::create_directories(folder);
  std::filesystem::create_directories(record);
  const std::string script =
      "#!/bin/sh\n"
      "id -u > '" +
      record +
      "/uid'\n"
      "pwd > '" +
      record +
      "/cwd'\n"
      "printf '%s\\n' \"$0\" \"$@\" > '" +
      record +
      "/args'\n"
      "env > '" +
      record + "/env'\n" + (tail.empty() ? "exit " + std::to_string(status) + "\n" : tail);
  testing_support::WriteExecutableFile(folder + "/setup.exe", script);
}

// The files of the tree `folder` (names relative to it, Unix modes kept)
// packed as the package `package`, and `request` set to install it: its
// path, its digest as the download would record it, and build/stub as the
// program of the root side.
inline void PackSetupPackage(product::SetupRequest& request, const std::string& folder, const std::string& package) {
  testing_support::ZipBuilder builder;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    struct stat st{};
    stat(entry.path().c_str(), &st);
    builder.Add(testing_support::ZipTestEntry::Unix(std::filesystem::relative(entry.path(), folder).string(),
                                              testing_support::ReadTextFile(entry.path()), st.st_mode));
  }
  testing_support::WriteTextFile(package, builder.Build());
  chmod(package.c_str(), 0644);
  const sys::UniqueFd fd(open(package.c_str(), O_RDONLY | O_CLOEXEC));
  request.packagePath = package;
  request.packageSha256 = rootside::DigestOfFile(fd.Get());
  request.rootSideProgram = STUB_PATH;
}

// Every folder from `top` down to `folder` readable and enterable by every
// account (scratch folders start as 0700).
inline void OpenToEveryone(const std::string& top, const std::string& folder) {
  for (std::filesystem::path p = folder;; p = p.parent_path()) {
    chmod(p.c_str(), 0755);
    if (p == top || p == p.parent_path()) break;
  }
}

// The lines of a text, without their line ends ("\r" stays).
inline std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

inline std::vector<std::string> ReadLines(const std::string& path) {
  return SplitLines(testing_support::ReadTextFile(path));
}

}  // namespace product_tests
