// nginx in the foreground as a child of the test, from a configuration file
// the test has written or filled in, until the object goes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/scratch_folder.h"

namespace testing_support {

// A port that was free a moment ago, for servers that must be told theirs.
inline int FreeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
    port = ntohs(address.sin_port);
  close(fd);
  return port;
}

// Every `from` in `text` becomes `to`: placeholders in a configuration.
inline void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

class NginxProcess {
 public:
  // Runs `nginx -p prefix -c configPath -e errorLog [-g globals]` and waits
  // until every one of `ports` on 127.0.0.1 accepts; throws with the error
  // log when nginx ends or does not listen within 10 s. `globals` are
  // directives for the main context that the file does not hold, such as
  // "daemon off;" for a file meant also for a daemon.
  NginxProcess(const std::string& prefix, const std::string& configPath, const std::string& errorLog,
               std::vector<int> ports, const std::string& globals = {})
      : ports_(std::move(ports)) {
    std::vector<std::string> line = {"nginx", "-p", prefix, "-c", configPath, "-e", errorLog};
    if (!globals.empty()) line.insert(line.end(), {"-g", globals});
    std::vector<char*> argv;
    for (std::string& word : line) argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("nginx: fork failed");
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(127);
      execvp("nginx", argv.data());
      _exit(127);
    }
    if (!WaitUntilListening()) {
      Stop();
      throw std::runtime_error("nginx did not start: " + ReadTextFile(errorLog));
    }
  }
  ~NginxProcess() { Stop(); }
  NginxProcess(const NginxProcess&) = delete;
  NginxProcess& operator=(const NginxProcess&) = delete;

 private:
  static bool Accepts(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
  }

  bool WaitUntilListening() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;  // reaped: its number may be another process's soon
        return false;
      }
      bool all = true;
      for (int port : ports_) all = all && Accepts(port);
      if (all) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  std::vector<int> ports_;
  pid_t pid_ = -1;
};

}  // namespace testing_support
