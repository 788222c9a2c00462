// Two channel ends over a socket pair, each on its own thread as the two
// processes are: nested calls in both directions, two ends calling each
// other at the same moment, and an end that goes away mid-call; each both
// with the spin before sleeping and with the sleeping wait alone.
#include "webext/bridge_channel.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace webext {
namespace {

Message Request(MessageKind kind, std::string name = {}) {
  Message m;
  m.kind = kind;
  m.name = std::move(name);
  return m;
}

struct Pair {
  int a, b;
  Pair() {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    a = fds[0], b = fds[1];
  }
};

class BridgeChannelWaits : public testing::TestWithParam<std::chrono::microseconds> {};

INSTANTIATE_TEST_SUITE_P(Waits, BridgeChannelWaits, testing::Values(kDefaultSpin, std::chrono::microseconds{0}),
                         [](const testing::TestParamInfo<std::chrono::microseconds>& info) {
                           return info.param.count() > 0 ? "Spinning" : "Sleeping";
                         });

// The "page" end answers kGetMember with the name's length and, for "nest",
// first calls back into the other end and adds what that answers.
TEST_P(BridgeChannelWaits, CallsNestInBothDirections) {
  Pair pair;
  std::unique_ptr<BridgeChannel> page;
  page = std::make_unique<BridgeChannel>(pair.b, [&page](const Message& request) {
    Message reply;
    if (request.kind == MessageKind::kReleaseObject) return reply;
    reply.dispid = static_cast<std::int32_t>(request.name.size());
    if (request.name == "nest") {
      std::optional<Message> inner = page->Call(Request(MessageKind::kGetMember, "inner"));
      reply.dispid += inner ? inner->dispid : -1000;
    }
    return reply;
  });
  std::atomic<int> uiServed{0};
  BridgeChannel ui(pair.a, [&](const Message& request) {
    ++uiServed;
    Message reply;
    reply.dispid = 100;
    return reply;
  });
  page->SetSpin(GetParam());
  ui.SetSpin(GetParam());
  std::thread pageThread([&] {
    while (!page->broken()) {
      page->WaitReadable();
      page->ServeAvailable();
    }
  });

  std::optional<Message> plain = ui.Call(Request(MessageKind::kGetMember, "abc"));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->dispid, 3);
  std::optional<Message> nested = ui.Call(Request(MessageKind::kGetMember, "nest"));
  ASSERT_TRUE(nested);
  EXPECT_EQ(nested->dispid, 104);
  EXPECT_EQ(uiServed, 1);

  ui.Break();
  pageThread.join();
  EXPECT_FALSE(ui.Call(Request(MessageKind::kGetMember, "after")));
}

TEST_P(BridgeChannelWaits, EndsCallingEachOtherAtOnceBothGetTheirReplies) {
  Pair pair;
  auto answer = [](const Message& request) {
    Message reply;
    reply.dispid = static_cast<std::int32_t>(request.name.size());
    return reply;
  };
  BridgeChannel left(pair.a, answer);
  BridgeChannel right(pair.b, answer);
  left.SetSpin(GetParam());
  right.SetSpin(GetParam());
  // Large names fill the socket buffer, so both ends are inside a send while
  // the other one writes too.
  const std::string big(1 << 20, 'x');
  std::optional<Message> fromRight;
  std::atomic<bool> rightDone{false};
  std::thread rightThread([&] {
    fromRight = right.Call(Request(MessageKind::kGetMember, big + "yy"));
    rightDone = true;
    // Serve until the other end has its reply too.
    while (!right.broken()) {
      right.WaitReadable();
      right.ServeAvailable();
    }
  });
  std::optional<Message> fromLeft = left.Call(Request(MessageKind::kGetMember, big));
  ASSERT_TRUE(fromLeft);
  EXPECT_EQ(fromLeft->dispid, 1 << 20);
  // The right end may still be waiting for its reply: keep serving.
  while (!rightDone && !left.broken()) {
    pollfd p{left.fd(), POLLIN, 0};
    poll(&p, 1, 10);
    left.ServeAvailable();
  }
  left.Break();
  rightThread.join();
  ASSERT_TRUE(fromRight);
  EXPECT_EQ(fromRight->dispid, (1 << 20) + 2);
}

// A request or a reply beyond the frame limit would break the peer's reader:
// it is never sent, its call fails alone and the next one goes through.
TEST(BridgeChannel, AMessageTooLargeForAFrameFailsItsCallAndTheChannelStaysUp) {
  Pair pair;
  const std::string tooLarge(kMaxPayloadBytes, 'x');
  BridgeChannel page(pair.b, [&](const Message& request) {
    Message reply;
    reply.dispid = static_cast<std::int32_t>(request.name.size());
    if (request.name == "big") reply.value = tooLarge;
    return reply;
  });
  BridgeChannel ui(pair.a, [](const Message&) { return Message{}; });
  std::thread pageThread([&] {
    while (!page.broken()) {
      page.WaitReadable();
      page.ServeAvailable();
    }
  });
  const struct {
    const char* name;
    std::string member;
    HRESULT hr;
    std::int32_t dispid;
  } calls[] = {
      {"request too large", tooLarge, kTooLargeForBridge, 0},
      {"reply too large", "big", kTooLargeForBridge, 0},
      {"the next call", "abc", 0, 3},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(c.name);
    std::optional<Message> reply = ui.Call(Request(MessageKind::kGetMember, c.member));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->hr, c.hr);
    EXPECT_EQ(reply->dispid, c.dispid);
    EXPECT_EQ(reply->value, Value{});
  }
  EXPECT_FALSE(ui.broken());
  ui.Break();
  pageThread.join();
}

TEST(BridgeChannel, AMalformedFrameBreaksTheChannelAndFailsTheCall) {
  Pair pair;
  BridgeChannel ui(pair.a, [](const Message&) { return Message{}; });
  std::thread peer([&] {
    char buffer[256];
    (void)!read(pair.b, buffer, sizeof buffer);
    const char garbage[] = "\x03\0\0\0\x09\x01\x02";
    (void)!write(pair.b, garbage, 7);
  });
  EXPECT_FALSE(ui.Call(Request(MessageKind::kGetMember, "x")));
  EXPECT_TRUE(ui.broken());
  peer.join();
  close(pair.b);
}

// The peer reads the request and goes away (its process killed) at once,
// inside the spin, or later, once the caller sleeps: the call fails with
// the broken channel, as do the calls after it.
TEST_P(BridgeChannelWaits, APeerGoneMidCallFailsTheCallAndBreaksTheChannel) {
  for (const auto delay : {std::chrono::milliseconds{0}, std::chrono::milliseconds{50}}) {
    SCOPED_TRACE(delay.count());
    Pair pair;
    BridgeChannel ui(pair.a, [](const Message&) { return Message{}; });
    ui.SetSpin(GetParam());
    std::thread peer([&] {
      char buffer[256];
      (void)!read(pair.b, buffer, sizeof buffer);
      std::this_thread::sleep_for(delay);
      close(pair.b);
    });
    EXPECT_FALSE(ui.Call(Request(MessageKind::kGetMember, "x")));
    EXPECT_TRUE(ui.broken());
    EXPECT_FALSE(ui.Call(Request(MessageKind::kGetMember, "y")));
    peer.join();
  }
}

}  // namespace
}  // namespace webext
