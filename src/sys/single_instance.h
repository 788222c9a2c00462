// The run's single-instance rule: a name that one process of a user holds
// for its life, and through which a later process of that user asks the
// holder to show itself. The name is an abstract Unix socket
// "\0<name>-<uid>": the kernel frees it with the holder's last descriptor,
// so a process that died leaves nothing that blocks the next run. Abstract
// names belong to the network namespace, so processes in different
// namespaces do not see each other's.
#pragma once

#include <string>
#include <string_view>

#include "sys/result.h"
#include "sys/unique_fd.h"

namespace sys {

class SingleInstanceSocket {
 public:
  // Takes the name for the calling user. Any thread.
  explicit SingleInstanceSocket(std::string_view name);
  SingleInstanceSocket(const SingleInstanceSocket&) = delete;
  SingleInstanceSocket& operator=(const SingleInstanceSocket&) = delete;

  // Another process of this user holds the name (ERROR_ALREADY_EXISTS). A
  // holder of another user is no instance of ours: the name is then not
  // held by anyone we know, and the process runs as the first.
  bool alreadyExists() const { return alreadyExists_; }
  // The listening socket while this process holds the name, else -1;
  // readable when a later instance has connected.
  int listenFd() const { return socket_.Get(); }

  // Holder: the next waiting connection of a process of this user, non-
  // blocking; EAGAIN when none waits, EBADF when this process is no holder,
  // else accept's errno. Connections of other users are closed unread.
  Result<UniqueFd> AcceptRequest() const;

 private:
  UniqueFd socket_;
  bool alreadyExists_ = false;
};

// The one request a later instance makes and the holder's answer to it.
inline constexpr char kActivateRequest = 'A';
inline constexpr char kActivateAnswer = 'a';

// A later instance: asks the holder of `name` to bring its window to the
// front and waits (a few seconds at most) for the answer, which comes once
// the holder has done so or found that it has no window yet. An error when
// no holder of this user answered: connect's or send's errno, EPERM for a
// holder of another user, ETIMEDOUT when no answer came, EPROTO for one that
// is not the answer.
Result<void> AskHolderToActivate(std::string_view name);

// The abstract address's name, without the leading NUL: "<name>-<uid>".
std::string SingleInstanceAddressName(std::string_view name);

}  // namespace sys
