// Debian's tinyproxy as a child process of one test: an HTTP proxy on a free
// loopback port with a configuration and log of its own, stopped (and
// reaped) when the object goes out of scope. It names itself in a "Via"
// header of every request it forwards, and logs each request line.
//
// Create it on a thread that outlives it (the test's own): the proxy is told
// to end when that thread ends.
#pragma once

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

#include "support/scratch_folder.h"

namespace testing_support {

class TinyproxyProcess {
 public:
  TinyproxyProcess() : port_(FreeLoopbackPort()), logPath_(folder_ / "tinyproxy.log") {
    const std::string config = folder_ / "tinyproxy.conf";
    WriteTextFile(config, "Port " + std::to_string(port_) +
                              "\n"
                              "Listen 127.0.0.1\n"
                              "Allow 127.0.0.1\n"
                              "Timeout 30\n"
                              "MaxClients 20\n"
                              "LogLevel Connect\n"
                              "LogFile \"" +
                              logPath_ + "\"\n");
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("tinyproxy: fork failed");
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(127);
      execlp("tinyproxy", "tinyproxy", "-d", "-c", config.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    if (!WaitUntilListening()) {
      Stop();
      throw std::runtime_error("tinyproxy did not start (is it installed? scripts/deps): " + ReadTextFile(logPath_));
    }
  }
  ~TinyproxyProcess() { Stop(); }
  TinyproxyProcess(const TinyproxyProcess&) = delete;
  TinyproxyProcess& operator=(const TinyproxyProcess&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:PORT", as http_proxy takes it.
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Each request it received, as its log writes the request line.
  int RequestCount() const {
    const std::string log = ReadTextFile(logPath_);
    int count = 0;
    for (auto at = log.find("]: Request ("); at != std::string::npos; at = log.find("]: Request (", at + 1)) ++count;
    return count;
  }

  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  static int FreeLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port = ntohs(address.sin_port);
    }
    if (fd >= 0) close(fd);
    if (port == 0) throw std::runtime_error("tinyproxy: no free loopback port");
    return port;
  }

  bool WaitUntilListening() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(static_cast<uint16_t>(port_));
      const bool up = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
      if (fd >= 0) close(fd);
      if (up) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  ScratchFolder folder_;
  int port_;
  std::string logPath_;
  pid_t pid_ = -1;
};

}  // namespace testing_support
