// One end of the bridge socket. A call sends a request and waits for its
// reply; while it waits, requests from the other end are served (their
// handlers may call back in turn), so calls nest in both directions and two
// ends that call each other at the same moment do not deadlock: each serves
// the other's request and replies may arrive out of order, so they are kept
// by request number until their caller looks.
//
// Single-threaded: every member runs on the thread that owns the end (the
// web process's main thread, or the UI thread).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "webext/bridge_protocol.h"

struct pollfd;

namespace webext {

// How long an end waiting for its peer spins before it sleeps: longer than
// a reply to a plain call takes to come back, and short enough that a call
// that takes long wastes no noticeable CPU.
constexpr std::chrono::microseconds kDefaultSpin{50};
// The upper bound that an end accepts for its spin.
constexpr std::chrono::microseconds kMaxSpin{1000};

// spin within [0, kMaxSpin], or zero when this process may run on one CPU
// only.
std::chrono::microseconds UsefulSpin(std::chrono::microseconds spin);
// Polls fds without sleeping until one is ready or spin has passed; the
// count ready, 0 when none was, -1 on an error.
int PollWithoutSleeping(pollfd* fds, unsigned count, std::chrono::microseconds spin);

class BridgeChannel {
 public:
  // Answers one request; the channel fills in the reply's kind and number.
  // The answer to a message that takes no reply is dropped.
  using RequestHandler = std::function<Message(const Message& request)>;
  // Blocks until input may have arrived. The UI end iterates its main
  // context here (whose watch on the socket calls ServeAvailable), so that
  // calls marshalled from worker threads keep running while it waits.
  using Waiter = std::function<void()>;

  // Takes ownership of the connected stream socket fd.
  BridgeChannel(int fd, RequestHandler handler, Waiter waiter = {});
  ~BridgeChannel();
  BridgeChannel(const BridgeChannel&) = delete;
  BridgeChannel& operator=(const BridgeChannel&) = delete;

  // The reply; nothing once the channel is broken (peer gone, malformed
  // input, a failed write). A request too large for a frame is not sent: its
  // reply is kTooLargeForBridge, and so is the one the peer gets for a reply
  // of ours too large to send.
  std::optional<Message> Call(Message request);
  // Sends a message that takes no reply; false when it is not sent.
  bool Post(Message message);
  // The largest payload the peer may send from here on; a larger one breaks
  // the channel.
  void LimitIncoming(std::size_t maxPayload) { reader_.set_max_payload(maxPayload); }
  // Reads what has arrived without blocking; serves requests and keeps
  // replies. Safe to call from inside a handler.
  void ServeAvailable();
  // Blocks in poll() until the socket is readable: the waiter for an end
  // that has nothing else to serve meanwhile. It first polls without
  // sleeping for the spin set below: a reply that comes within it costs no
  // wake-up of a sleeping thread, which on an idle machine is most of a
  // call.
  void WaitReadable() const;
  // How long WaitReadable polls before it sleeps; zero sleeps at once. Kept
  // at zero where the process may run on one CPU only, since spinning there
  // holds the CPU that the peer needs for its reply.
  void SetSpin(std::chrono::microseconds spin) { spin_ = UsefulSpin(spin); }

  bool broken() const { return broken_; }
  int fd() const { return fd_; }
  // Shuts the socket down; pending and later calls give nothing.
  void Break();

 private:
  bool Send(const std::string& frame);
  bool ReadSome(bool bounded);
  void HandlePayload(const std::string& payload);

  int fd_;
  RequestHandler handler_;
  Waiter waiter_;
  FrameReader reader_;
  std::uint32_t nextId_ = 1;
  std::map<std::uint32_t, std::optional<Message>> pending_;
  bool broken_ = false;
  std::chrono::microseconds spin_{0};
};

}  // namespace webext
