// One HTTP/1.1 exchange written byte for byte, so that a test can send what
// no library would (no Content-Length, a chunked body, a wrong verb) and
// read the status the service answered.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace service_testing {

struct RawAnswer {
  int status = 0;  // 0: no answer
  std::string body;
};

// Sends `request` as it is to 127.0.0.1:port and reads until the service
// closes (the request should say "Connection: close"; the library the
// service is built on reads a half-closed connection as gone, so the
// sending side stays open).
inline RawAnswer SendRaw(int port, const std::string& request) {
  RawAnswer answer;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return answer;
  }
  for (std::size_t at = 0; at < request.size();) {
    const ssize_t sent = send(fd, request.data() + at, request.size() - at, MSG_NOSIGNAL);
    if (sent <= 0) break;  // a refusal may close before the body is all sent
    at += static_cast<std::size_t>(sent);
  }
  std::string whole;
  char chunk[4096];
  for (ssize_t n; (n = recv(fd, chunk, sizeof chunk, 0)) > 0;) whole.append(chunk, static_cast<std::size_t>(n));
  close(fd);
  if (whole.rfind("HTTP/1.1 ", 0) == 0 && whole.size() >= 12) answer.status = std::stoi(whole.substr(9, 3));
  const auto bodyAt = whole.find("\r\n\r\n");
  if (bodyAt != std::string::npos) answer.body = whole.substr(bodyAt + 4);
  return answer;
}

// A request with a Content-Length, "Connection: close" and the given extra
// header lines (each ending in \r\n).
inline std::string RequestWithBody(const std::string& method, const std::string& target, const std::string& headers,
                                   const std::string& body) {
  return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + headers +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace service_testing
