#include "webext/bridge_channel.h"

#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace webext {
namespace {

Message TooLargeReply(std::uint32_t id) {
  Message reply;
  reply.id = id;
  reply.hr = kTooLargeForBridge;
  return reply;
}

}  // namespace

std::chrono::microseconds UsefulSpin(std::chrono::microseconds spin) {
  static const bool severalCpus = [] {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    return sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 1;
  }();
  if (!severalCpus) return std::chrono::microseconds{0};
  return std::clamp(spin, std::chrono::microseconds{0}, kMaxSpin);
}

int PollWithoutSleeping(pollfd* fds, unsigned count, std::chrono::microseconds spin) {
  const auto deadline = std::chrono::steady_clock::now() + spin;
  int ready = 0;
  do {
    ready = ::poll(fds, count, 0);
    if (ready < 0 && errno == EINTR) ready = 0;
  } while (ready == 0 && std::chrono::steady_clock::now() < deadline);
  return ready;
}

BridgeChannel::BridgeChannel(int fd, RequestHandler handler, Waiter waiter)
    : fd_(fd), handler_(std::move(handler)), waiter_(std::move(waiter)) {
  if (!waiter_) waiter_ = [this] { WaitReadable(); };
}

BridgeChannel::~BridgeChannel() {
  if (fd_ >= 0) ::close(fd_);
}

void BridgeChannel::Break() {
  if (broken_) return;
  broken_ = true;
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

std::optional<Message> BridgeChannel::Call(Message request) {
  if (broken_) return std::nullopt;
  request.id = nextId_++;
  if (nextId_ == 0) nextId_ = 1;
  const std::uint32_t id = request.id;
  const std::string frame = EncodeFrame(request);
  if (!FitsInFrame(frame)) return TooLargeReply(id);
  pending_[id];
  if (!Send(frame)) {
    pending_.erase(id);
    return std::nullopt;
  }
  for (;;) {
    auto it = pending_.find(id);
    if (it->second) {
      std::optional<Message> reply = std::move(it->second);
      pending_.erase(it);
      return reply;
    }
    if (broken_) {
      pending_.erase(it);
      return std::nullopt;
    }
    waiter_();
    ServeAvailable();
  }
}

bool BridgeChannel::Post(Message message) {
  if (broken_) return false;
  const std::string frame = EncodeFrame(message);
  return FitsInFrame(frame) && Send(frame);
}

void BridgeChannel::WaitReadable() const {
  pollfd p{fd_, POLLIN, 0};
  if (spin_.count() > 0 && PollWithoutSleeping(&p, 1, spin_) != 0) return;
  while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
  }
}

void BridgeChannel::ServeAvailable() {
  if (broken_) return;
  const bool open = ReadSome(true);
  while (!broken_) {
    std::optional<std::string> payload = reader_.NextPayload();
    if (!payload) break;
    HandlePayload(*payload);
  }
  if (reader_.broken() || !open) Break();
}

// Reads until the socket has nothing more, or when bounded until the reader
// holds a whole frame of the largest size, so that a peer writing without
// pause cannot grow the buffer without limit; false at the end of the stream
// or on an error.
bool BridgeChannel::ReadSome(bool bounded) {
  char buffer[65536];
  while (!bounded || !reader_.full()) {
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
      reader_.Append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;
  }
  return true;
}

void BridgeChannel::HandlePayload(const std::string& payload) {
  std::optional<Message> message = DecodePayload(payload);
  if (!message) {
    Break();
    return;
  }
  if (message->kind == MessageKind::kReply) {
    auto it = pending_.find(message->id);
    // A reply to nothing we asked, or a second reply, means a confused peer.
    if (it == pending_.end() || it->second) {
      Break();
      return;
    }
    it->second = std::move(*message);
    return;
  }
  Message reply = handler_(*message);
  if (!ExpectsReply(message->kind) || broken_) return;
  reply.kind = MessageKind::kReply;
  reply.id = message->id;
  std::string frame = EncodeFrame(reply);
  if (!FitsInFrame(frame)) frame = EncodeFrame(TooLargeReply(message->id));
  Send(frame);
}

// Writes the whole frame. While the socket is full, what arrives is buffered
// (not served), so two ends writing large frames at each other both finish.
bool BridgeChannel::Send(const std::string& frame) {
  std::size_t done = 0;
  while (done < frame.size()) {
    const ssize_t n = ::send(fd_, frame.data() + done, frame.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd_, POLLIN | POLLOUT, 0};
      if (::poll(&p, 1, -1) < 0 && errno != EINTR) break;
      // Unbounded: the peer may be inside a large send of its own, which
      // ends only once this end reads.
      if ((p.revents & POLLIN) && !ReadSome(false)) break;
      if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) break;
      continue;
    }
    break;
  }
  if (done == frame.size()) return true;
  Break();
  return false;
}

}  // namespace webext
