#include "sys/single_instance.h"

#include <errno.h>
#include <poll.h>
#include <stddef.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace sys {
namespace {

// A later instance waits this long for the holder, whose UI thread may be
// busy with a page for a moment.
constexpr int kAnswerTimeoutMs = 5000;

socklen_t AbstractAddress(std::string_view name, sockaddr_un& address) {
  const std::string text = SingleInstanceAddressName(name);
  address = {};
  address.sun_family = AF_UNIX;
  // sun_path[0] stays NUL: the abstract namespace, no file in any folder.
  const std::size_t length = std::min(text.size(), sizeof address.sun_path - 1);
  std::memcpy(address.sun_path + 1, text.data(), length);
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
}

bool PeerIsThisUser(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid();
}

// Connected to the name's holder of this user; EPERM when the holder is
// another user's.
Result<UniqueFd> ConnectToHolder(std::string_view name) {
  sockaddr_un address;
  const socklen_t length = AbstractAddress(name, address);
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd || ::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) return LastErrno();
  if (!PeerIsThisUser(fd.Get())) return Errno(EPERM);
  return fd;
}

Result<void> WaitReadable(int fd, int timeoutMs) {
  pollfd ready{fd, POLLIN, 0};
  int result;
  while ((result = ::poll(&ready, 1, timeoutMs)) < 0 && errno == EINTR) {
  }
  if (result < 0) return LastErrno();
  if (result == 0) return Errno(ETIMEDOUT);
  return {};
}

}  // namespace

std::string SingleInstanceAddressName(std::string_view name) {
  return std::string(name) + "-" + std::to_string(::getuid());
}

SingleInstanceSocket::SingleInstanceSocket(std::string_view name) {
  sockaddr_un address;
  const socklen_t length = AbstractAddress(name, address);
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return;
  if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), length) == 0) {
    if (::listen(fd.Get(), 8) == 0) socket_ = std::move(fd);
    return;
  }
  if (errno == EADDRINUSE) alreadyExists_ = ConnectToHolder(name).ok();
}

Result<UniqueFd> SingleInstanceSocket::AcceptRequest() const {
  while (socket_) {
    UniqueFd connection(::accept4(socket_.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!connection) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return LastErrno();
    }
    if (PeerIsThisUser(connection.Get())) return connection;
  }
  return Errno(EBADF);
}

Result<void> AskHolderToActivate(std::string_view name) {
  SYS_TRY_ASSIGN(const UniqueFd fd, ConnectToHolder(name));
  // One byte goes whole or not at all.
  if (::send(fd.Get(), &kActivateRequest, 1, MSG_NOSIGNAL) != 1) return LastErrno();
  SYS_TRY(WaitReadable(fd.Get(), kAnswerTimeoutMs));
  char answer = 0;
  const ssize_t got = ::recv(fd.Get(), &answer, 1, 0);
  if (got < 0) return LastErrno();
  // The holder's end before its answer: it did not answer.
  if (got == 0 || answer != kActivateAnswer) return Errno(EPROTO);
  return {};
}

}  // namespace sys
