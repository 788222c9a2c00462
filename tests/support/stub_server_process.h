// build/stubserver as a child process of one test: started with the given
// folder, faults, token answers and reports folder on a port of its own
// choosing, stopped (and reaped) when the object goes out of scope. What it
// served is read back from its request log.
//
// Link the CMake target stub_server_process, which names the program's path
// (STUBSERVER_PATH) and builds it first. Create it on a thread that outlives
// it (the test's own): the server is told to end when that thread ends, so
// that a test that dies leaves no server behind.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/scratch_folder.h"

namespace testing_support {

struct StubServerOptions {
  std::string root;                 // folder whose files are served
  std::vector<std::string> faults;  // each "PATH,KIND[=VALUE][,after=N][,times=K]", see stubserver's usage
  std::vector<std::pair<std::string, std::string>> tokens;        // URL -> tokenized URL
  std::vector<std::pair<std::string, std::string>> tokenAnswers;  // URL -> whole answer body
  std::string tokenFault;  // "status=CODE" or "drop"; empty: none
  std::string reports;     // folder that stores what the service endpoints receive; empty: none
  std::vector<std::string> extraArguments;
};

// One line of the request log. Absent headers are empty.
struct ServedRequest {
  std::string method;
  std::string target;   // path and query as the client sent them
  std::string range;    // the Range header
  std::string ifRange;  // the If-Range header
  int status = 0;
  std::int64_t bytes = 0;  // body bytes handed to the connection
  std::string end;         // complete, dropped (a drop-after fault) or aborted (the client went away)
};

class StubServerProcess {
 public:
  explicit StubServerProcess(const StubServerOptions& options) : logPath_(logFolder_ / "requests.log") {
    std::vector<std::string> arguments = {STUBSERVER_PATH, "--root", options.root, "--log", logPath_};
    if (!options.reports.empty()) arguments.insert(arguments.end(), {"--reports", options.reports});
    for (const auto& fault : options.faults) arguments.insert(arguments.end(), {"--fault", fault});
    for (const auto& [url, tokenized] : options.tokens) arguments.insert(arguments.end(), {"--token", url, tokenized});
    for (const auto& [url, body] : options.tokenAnswers) {
      arguments.insert(arguments.end(), {"--token-answer", url, body});
    }
    if (!options.tokenFault.empty()) arguments.insert(arguments.end(), {"--token-fault", options.tokenFault});
    arguments.insert(arguments.end(), options.extraArguments.begin(), options.extraArguments.end());
    Start(arguments);
  }

  ~StubServerProcess() { Stop(); }
  StubServerProcess(const StubServerProcess&) = delete;
  StubServerProcess& operator=(const StubServerProcess&) = delete;

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  // "http://127.0.0.1:PORT", without a trailing slash.
  std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // BaseUrl() + path; path starts with "/".
  std::string Url(const std::string& path) const { return BaseUrl() + path; }

  // Every request logged so far, in the order the server finished them. A
  // request's line is written before its client can see the end of the
  // answer, so a client that has its answer finds the line here.
  std::vector<ServedRequest> ServedRequests() const { return ParseLog(ReadTextFile(logPath_)); }

  // Waits until at least `count` requests are logged, or `limit` has passed;
  // for a client that went away without waiting for its answer (a cancel, a
  // killed process), whose line comes when the server notices.
  std::vector<ServedRequest> WaitForServedRequests(std::size_t count,
                                                   std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch >= 0) inotify_add_watch(watch, logPath_.c_str(), IN_MODIFY);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::vector<ServedRequest> served = ServedRequests();
    while (served.size() < count && watch >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd event{watch, POLLIN, 0};
      if (poll(&event, 1, static_cast<int>(left.count())) > 0) {
        char drained[4096];
        while (read(watch, drained, sizeof drained) > 0) {
        }
      }
      served = ServedRequests();
    }
    if (watch >= 0) close(watch);
    return served;
  }

  // Sends SIGTERM and reaps the server (SIGKILL if it has not gone within
  // five seconds). Idempotent.
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    const int handle = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    if (handle >= 0) {
      pollfd exited{handle, POLLIN, 0};
      if (poll(&exited, 1, 5000) <= 0) kill(pid_, SIGKILL);
      close(handle);
    }
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  void Start(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    int output[2];
    if (pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("stubserver: pipe failed");
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("stubserver: fork failed");
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(127);
      dup2(output[1], STDOUT_FILENO);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(output[1]);
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (line.find('\n') == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd readable{output[0], POLLIN, 0};
      char buffer[256];
      ssize_t got = 0;
      if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) <= 0 ||
          (got = read(output[0], buffer, sizeof buffer)) <= 0) {
        break;
      }
      line.append(buffer, static_cast<std::size_t>(got));
    }
    close(output[0]);
    const auto at = line.find("127.0.0.1:");
    if (at != std::string::npos) port_ = std::atoi(line.c_str() + at + 10);
    if (port_ <= 0) {
      Stop();
      throw std::runtime_error("stubserver did not start (its standard error says why): " + line);
    }
  }

  static std::vector<ServedRequest> ParseLog(const std::string& text) {
    std::vector<ServedRequest> served;
    // Only whole lines: the last one may still be on its way.
    std::istringstream lines(text.substr(0, text.rfind('\n') + 1));
    std::string line;
    while (std::getline(lines, line)) {
      std::vector<std::string> fields;
      std::size_t start = 0;
      while (true) {
        const auto tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
      }
      if (fields.size() != 7) continue;
      for (auto& field : fields) {
        if (field == "-") field.clear();
      }
      served.push_back({fields[0], fields[1], fields[2], fields[3], std::atoi(fields[4].c_str()),
                        std::stoll(fields[5]), fields[6]});
    }
    return served;
  }

  ScratchFolder logFolder_;
  std::string logPath_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// A server over one folder, started when a test first asks for it, with the
// faults of that first call (later calls get the same server).
class StubServerOnDemand {
 public:
  explicit StubServerOnDemand(std::string root) : root_(std::move(root)) {}

  StubServerProcess& Get(std::vector<std::string> faults = {}) {
    if (!server_) {
      StubServerOptions options;
      options.root = root_;
      options.faults = std::move(faults);
      server_ = std::make_unique<StubServerProcess>(options);
    }
    return *server_;
  }

 private:
  std::string root_;
  std::unique_ptr<StubServerProcess> server_;
};

}  // namespace testing_support
