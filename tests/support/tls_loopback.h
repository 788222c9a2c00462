// An https peer on loopback: a certificate for 127.0.0.1 made for this test
// process with `openssl req`, trusted by this process alone, and nginx
// serving TLS with it.
//
// The trust: libcurl reads its CA bundle from a fixed file and ignores the
// environment, so the process moves into a mount namespace of its own and
// sees, at that file's path, the system bundle with the test certificate
// added. The program's own code path is unchanged and nothing outside the
// process trusts the certificate. Needs root (CI runs as root); anything
// short of it fails the tests loudly.
#pragma once

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/scratch_folder.h"

namespace testing_support {

class TrustedTestCertificate {
 public:
  // Call before the process starts a thread: threads that exist already keep
  // the old view of the files.
  TrustedTestCertificate() {
    const int made = std::system(("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
                                  " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
                                  keyPath() + "' -out '" + certificatePath() + "' 2>/dev/null")
                                     .c_str());
    if (made != 0) throw std::runtime_error("openssl req could not make the test certificate");
    const std::string bundle = LibcurlCaBundle();
    WriteTextFile(folder_ / "bundle.pem", ReadTextFile(bundle) + "\n" + ReadTextFile(certificatePath()));
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount((folder_ / "bundle.pem").c_str(), bundle.c_str(), nullptr, MS_BIND, nullptr) != 0)
      throw std::runtime_error("cannot show libcurl a CA bundle of our own at " + bundle +
                               " (a mount namespace needs root)");
  }

  std::string certificatePath() const { return folder_ / "cert.pem"; }
  std::string keyPath() const { return folder_ / "key.pem"; }

 private:
  static std::string LibcurlCaBundle() {
    CURL* easy = curl_easy_init();
    char* path = nullptr;
    std::string bundle;
    if (easy != nullptr && curl_easy_getinfo(easy, CURLINFO_CAINFO, &path) == CURLE_OK && path != nullptr)
      bundle = path;
    curl_easy_cleanup(easy);
    if (bundle.empty()) throw std::runtime_error("libcurl names no CA bundle file");
    return bundle;
  }

  ScratchFolder folder_;
};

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

// nginx in the foreground as a child of the test, from a configuration in a
// scratch folder: one server that listens on tlsPort() with the test
// certificate and on plainPort() without, with `locations` (nginx syntax,
// "TLS_PORT" and "PLAIN_PORT" replaced by the ports) as its body. Stopped
// and reaped when the object goes.
class NginxLoopback {
 public:
  NginxLoopback(const TrustedTestCertificate& certificate, std::string locations)
      : tlsPort_(FreeLoopbackPort()), plainPort_(FreeLoopbackPort()) {
    Replace(locations, "TLS_PORT", std::to_string(tlsPort_));
    Replace(locations, "PLAIN_PORT", std::to_string(plainPort_));
    const std::string prefix = folder_.path();
    std::string temp;
    for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
      temp += std::string("  ") + kind + "_temp_path " + prefix + "/" + kind + ";\n";
    WriteTextFile(folder_ / "nginx.conf",
                  std::string("daemon off;\nworker_processes 1;\n") + (geteuid() == 0 ? "user root;\n" : "") + "pid " +
                      prefix + "/nginx.pid;\nerror_log " + prefix +
                      "/error.log;\nevents { worker_connections 64; }\nhttp {\n  access_log " + prefix +
                      "/access.log;\n" + temp + "  server {\n    listen 127.0.0.1:" + std::to_string(tlsPort_) +
                      " ssl;\n    listen 127.0.0.1:" + std::to_string(plainPort_) + ";\n    ssl_certificate " +
                      certificate.certificatePath() + ";\n    ssl_certificate_key " + certificate.keyPath() + ";\n" +
                      locations + "\n  }\n}\n");
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("nginx: fork failed");
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(127);
      execlp("nginx", "nginx", "-p", prefix.c_str(), "-c", (prefix + "/nginx.conf").c_str(), "-e",
             (prefix + "/error.log").c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    if (!WaitUntilListening()) {
      Stop();
      throw std::runtime_error("nginx did not start: " + ReadTextFile(folder_ / "error.log"));
    }
  }
  ~NginxLoopback() { Stop(); }
  NginxLoopback(const NginxLoopback&) = delete;
  NginxLoopback& operator=(const NginxLoopback&) = delete;

  int tlsPort() const { return tlsPort_; }
  int plainPort() const { return plainPort_; }
  std::string HttpsUrl(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(tlsPort_) + path; }
  std::string HttpUrl(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(plainPort_) + path; }

 private:
  static void Replace(std::string& text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
  }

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
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;  // reaped: its number may be another process's soon
        return false;
      }
      if (Accepts(tlsPort_) && Accepts(plainPort_)) return true;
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

  ScratchFolder folder_;
  int tlsPort_;
  int plainPort_;
  pid_t pid_ = -1;
};

}  // namespace testing_support
