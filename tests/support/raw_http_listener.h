// A listener on 127.0.0.1 that takes one connection and keeps the exact
// bytes of the one request sent on it, for what a server library would
// normalise (header spelling, order, spacing). It answers with the bytes it
// was given, which may be what a server library would not send (an
// informational response before the final one), or never answers at all, or
// does not even read: a service that hangs.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

namespace testing_support {

class RawHttpListener {
 public:
  enum class Behaviour { kAnswer, kReadButNeverAnswer, kNeverRead };

  static constexpr const char* kEmptyOk = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";

  // Port 0 takes a free port (Port() names it).
  RawHttpListener(int port, Behaviour behaviour, std::string answer = kEmptyOk)
      : behaviour_(behaviour), answer_(std::move(answer)) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 4) != 0) {
      throw std::runtime_error("raw listener: cannot listen on port " + std::to_string(port));
    }
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    if (behaviour_ != Behaviour::kNeverRead) thread_ = std::thread([this] { Serve(); });
  }
  ~RawHttpListener() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    close(listener_);
  }
  RawHttpListener(const RawHttpListener&) = delete;
  RawHttpListener& operator=(const RawHttpListener&) = delete;

  int Port() const { return port_; }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  // The bytes received up to the end of the first request's body (or up to
  // when the peer went away). Waits for the connection to end.
  std::string Request() {
    if (thread_.joinable()) thread_.join();
    return request_;
  }

 private:
  // Length of the head with its blank line, plus Content-Length; 0 while
  // the head is incomplete.
  static std::size_t RequestLength(const std::string& bytes) {
    const auto headEnd = bytes.find("\r\n\r\n");
    if (headEnd == std::string::npos) return 0;
    const auto field = bytes.find("\r\nContent-Length: ");
    const std::size_t body = field < headEnd ? std::strtoull(bytes.c_str() + field + 18, nullptr, 10) : 0;
    return headEnd + 4 + body;
  }

  bool WaitReadable(int fd) {
    while (!stop_.load()) {
      pollfd ready{fd, POLLIN, 0};
      if (poll(&ready, 1, 50) > 0) return true;
    }
    return false;
  }

  void Serve() {
    if (!WaitReadable(listener_)) return;
    const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) return;
    std::string bytes;
    char buffer[65536];
    while (RequestLength(bytes) == 0 || bytes.size() < RequestLength(bytes)) {
      if (!WaitReadable(connection)) break;
      const ssize_t got = read(connection, buffer, sizeof buffer);
      if (got <= 0) break;
      bytes.append(buffer, static_cast<std::size_t>(got));
    }
    request_ = bytes;
    if (behaviour_ == Behaviour::kAnswer) {
      (void)!write(connection, answer_.data(), answer_.size());
    }
    // Held open until the client gives up or goes: a hanging service.
    while (WaitReadable(connection) && read(connection, buffer, sizeof buffer) > 0) {
    }
    close(connection);
  }

  const Behaviour behaviour_;
  const std::string answer_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  // Written by the serving thread only, read after it was joined.
  std::string request_;
  std::thread thread_;
};

}  // namespace testing_support
