// build/report-service as a child of the test, with the options a test
// gives, on a port it picks itself (--listen 127.0.0.1:0 unless the test
// names one) and prints; stopped with SIGTERM with the object.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/scratch_folder.h"

namespace service_testing {

// What a run of the program that ends by itself printed, and how it ended.
struct ProgramEnd {
  int exitCode = -1;
  std::string stdoutText, stderrText;
};

class ServiceProcess {
 public:
  explicit ServiceProcess(std::vector<std::string> arguments) {
    bool listen = false;
    for (const auto& a : arguments) listen = listen || a == "--listen";
    if (!listen) arguments.insert(arguments.end(), {"--listen", "127.0.0.1:0"});
    pid_ = Spawn(arguments, out_ / "stdout", out_ / "stderr");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string printed = testing_support::ReadTextFile(out_ / "stdout");
      const auto at = printed.find("listening on http://");
      const auto end = printed.find(", storing", at);
      if (at != std::string::npos && end != std::string::npos) {
        const std::string address = printed.substr(at + 20, end - at - 20);
        port_ = std::stoi(address.substr(address.rfind(':') + 1));
        return;
      }
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Stop();
    throw std::runtime_error("report-service did not start: " + testing_support::ReadTextFile(out_ / "stderr"));
  }
  ~ServiceProcess() { Stop(); }
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  int port() const { return port_; }
  std::string Log() const { return testing_support::ReadTextFile(out_ / "stderr"); }

  // SIGTERM, and the exit code it ended with.
  int Stop() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // A run that is expected to end by itself (a refusal to start). One that
  // still runs after 10 s is stopped with SIGTERM, and its exit code tells
  // that it started (0).
  static ProgramEnd RunToEnd(const std::vector<std::string>& arguments) {
    testing_support::ScratchFolder out;
    const pid_t pid = Spawn(arguments, out / "stdout", out / "stderr");
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGTERM);
        waitpid(pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, testing_support::ReadTextFile(out / "stdout"),
            testing_support::ReadTextFile(out / "stderr")};
  }

  // A run sent SIGTERM `after` it was started, whatever it is doing by then:
  // true when it ended within 10 s (it is killed otherwise).
  static bool EndsWhenStoppedAfter(const std::vector<std::string>& arguments, std::chrono::milliseconds after) {
    testing_support::ScratchFolder out;
    const pid_t pid = Spawn(arguments, out / "stdout", out / "stderr");
    std::this_thread::sleep_for(after);
    kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (waitpid(pid, nullptr, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

 private:
  static pid_t Spawn(const std::vector<std::string>& arguments, const std::string& out, const std::string& err) {
    std::vector<std::string> line = {REPORT_SERVICE_PATH};
    line.insert(line.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : line) argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("report-service: fork failed");
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(127);
      const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) _exit(126);
      execv(argv[0], argv.data());
      _exit(127);
    }
    return pid;
  }

  testing_support::ScratchFolder out_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace service_testing
