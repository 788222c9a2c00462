/*
 * Checks the byte format of the bridge's messages and the URI rules for pages. Messages are
 * encoded to frames, stripped of the frame header and decoded again, so a disagreement between the
 * two directions shows up as an unequal message. Damaged payloads must decode to nothing, and a
 * stream fed in pieces must yield the same payloads in order. The last test is separate and feeds
 * URI strings to the predicates for local page files and web addresses.
 */
#include "webext/bridge_protocol.h"

#include <gtest/gtest.h>

#include <cmath>

#include "webext/page_folder.h"

namespace webext {
namespace {

std::string PayloadOf(const Message& m) { return EncodeFrame(m).substr(kFrameHeaderBytes); }

TEST(BridgeProtocol, EveryKindAndValueSurvivesTheRoundTrip) {
  std::vector<Message> messages;
  // The reference points into the vector, and the next add may move its elements, so each message
  // is filled in before another is added.
  auto add = [&](MessageKind kind) -> Message& {
    messages.push_back({});
    messages.back().kind = kind;
    // Four different bytes with the top bit set, so swapped byte order or sign extension would
    // change the id.
    messages.back().id = 0xFEDCBA98u;
    return messages.back();
  };
  add(MessageKind::kHello).name = "0123abcd";
  add(MessageKind::kGetMember).name = "getProperty";
  add(MessageKind::kHasMember).name = "";
  add(MessageKind::kDeleteMember).name = std::string("nul\0inside", 10);
  Message& set = add(MessageKind::kSetMember);
  set.name = "x";
  set.value = ScriptObjectHandle{0xFFFFFFFFFFFFFFFFull};
  Message& call = add(MessageKind::kCallMember);
  // The smallest 32-bit value, written as a subtraction because 2147483648 does not fit an int
  // before the minus is applied.
  call.dispid = -2147483647 - 1;
  call.args = {std::monostate{},         NullValue{},          std::int32_t{-7}, 2.5, true, false,
               std::string("h\xC3\xA9"), ScriptObjectHandle{1}};
  Message& object = add(MessageKind::kCallObject);
  object.handle = 42;
  object.args = {std::string(100000, 'a')};
  add(MessageKind::kReleaseObject).handle = 9;
  Message& reply = add(MessageKind::kReply);
  reply.hr = static_cast<HRESULT>(0x80020005);
  reply.dispid = 3;
  reply.value = -0.0;

  for (const auto& m : messages) {
    SCOPED_TRACE(static_cast<int>(m.kind));
    std::optional<Message> back = DecodePayload(PayloadOf(m));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, m);
  }
}

TEST(BridgeProtocol, MalformedPayloadsAreRefused) {
  Message call;
  call.kind = MessageKind::kCallMember;
  call.args = {std::string("abc"), std::int32_t{1}};
  const std::string good = PayloadOf(call);
  struct Case {
    const char* name;
    std::string payload;
  };
  std::string badTag = good;
  // Nine bytes come before the argument count and the count takes four (9 to 12), so the first tag
  // is byte 13.
  badTag[13] = 2;  // the first argument's tag: VT_I2 is not spoken
  // Read low byte first, the count is 0x7FFFFFFF: positive even as a signed number, with no
  // argument bytes behind it.
  std::string hugeCount = good.substr(0, 9) + std::string("\xFF\xFF\xFF\x7F", 4);
  std::string badBool = PayloadOf(Message{MessageKind::kReply, 1, "", 0, 0, {}, 0, true});
  badBool.back() = 2;
  const Case cases[] = {
      {"empty", ""},
      {"unknown kind", std::string("\x63\0\0\0\0", 5)},
      {"cut short", good.substr(0, good.size() - 1)},
      {"trailing byte", good + "x"},
      {"unknown value tag", badTag},
      {"argument count beyond the bytes", hugeCount},
      {"boolean other than 0 or 1", badBool},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(DecodePayload(c.payload));
  }
}

TEST(BridgeProtocol, FrameReaderCutsFramesAcrossArbitraryChunks) {
  const auto getMember = [](std::uint32_t id, std::string name) {
    Message message;
    message.kind = MessageKind::kGetMember;
    message.id = id;
    message.name = std::move(name);
    return message;
  };
  const Message a = getMember(1, "first");
  const Message b = getMember(2, "second");
  const std::string stream = EncodeFrame(a) + EncodeFrame(b);
  FrameReader reader;
  std::vector<std::string> names;
  // Single bytes split the header as well as the payload. NextPayload stays empty until a frame's
  // last byte is in, and an incomplete frame must not mark the reader broken.
  for (char byte : stream) {
    reader.Append(&byte, 1);
    while (auto payload = reader.NextPayload()) names.push_back(DecodePayload(*payload)->name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"first", "second"}));
  EXPECT_FALSE(reader.broken());

  FrameReader oversized;
  // The length alone condemns the frame: the reader gives up without waiting for a payload.
  oversized.Append("\xFF\xFF\xFF\xFF", 4);
  EXPECT_FALSE(oversized.NextPayload());
  EXPECT_TRUE(oversized.broken());
}

TEST(PageFolder, OnlyFilesInsideTheFolderCount) {
  struct Case {
    const char* uri;
    bool inside;
  };
  // A shared prefix is not enough, as pagesX shows, and the folder itself does not count. Escapes
  // are decoded before dot segments are judged: %4C is just an L, while %2e%2e climbs out.
  const Case cases[] = {
      {"file:///tmp/pages/Load.html", true},
      {"file:///tmp/pages/js/app.html?x=1#top", true},
      {"FILE:///tmp/pages/Load.html", true},
      {"file://localhost/tmp/pages/Load.html", true},
      {"file:///tmp/pages/%4Coad.html", true},
      {"file:///tmp/pages", false},
      {"file:///tmp/pages/", false},
      {"file:///tmp/pagesX/Load.html", false},
      {"file:///tmp/pages/../secret.html", false},
      {"file:///tmp/pages/%2e%2e/secret.html", false},
      {"file://otherhost/tmp/pages/Load.html", false},
      {"http://tmp/pages/Load.html", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(IsInsidePageFolder(c.uri, "/tmp/pages"), c.inside);
  }
  EXPECT_TRUE(IsWebUri("https://example.org/"));
  EXPECT_TRUE(IsWebUri("HTTP://example.org/"));
  EXPECT_FALSE(IsWebUri("file:///tmp/pages/Load.html"));
  EXPECT_FALSE(IsWebUri("javascript:alert(1)"));
}

}  // namespace
}  // namespace webext
