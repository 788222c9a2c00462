// build/report-service as a child of one test: started with the given
// arguments, ready once it printed its dashboard's address, stopped with
// SIGTERM and reaped when the object goes out of scope. The service is told
// to end with the thread that started it, so a test that dies leaves no
// service behind.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace dashboard {

class ReportServiceProcess {
 public:
  explicit ReportServiceProcess(const std::vector<std::string>& arguments) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> argv = {REPORT_SERVICE_PATH};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> pointers;
    for (std::string& a : argv) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    const int spawned = posix_spawn(&pid_, REPORT_SERVICE_PATH, &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
      pid_ = -1;
      close(out[0]);
      output_ = "report-service could not be started";
      return;
    }
    // Its start-up lines, up to the dashboard's (or the end, when it fails).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (output_.find("\nreport-service: dashboard at ") == std::string::npos &&
           output_.find("no dashboard") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd ready{out[0], POLLIN, 0};
      if (poll(&ready, 1, 200) <= 0) continue;
      char chunk[512];
      const ssize_t n = read(out[0], chunk, sizeof chunk);
      if (n <= 0) break;
      output_.append(chunk, static_cast<std::size_t>(n));
    }
    close(out[0]);
  }

  ~ReportServiceProcess() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  ReportServiceProcess(const ReportServiceProcess&) = delete;
  ReportServiceProcess& operator=(const ReportServiceProcess&) = delete;

  bool Ready() const { return output_.find("report-service: dashboard at ") != std::string::npos; }
  // What it printed on standard output while starting.
  const std::string& StartOutput() const { return output_; }

 private:
  pid_t pid_ = -1;
  std::string output_;
};

}  // namespace dashboard
