// The messages that the web-process module and the UI process exchange over
// their Unix socket. Each message is one frame: a 32-bit little-endian payload
// length, then the payload: the kind (one byte), the sender's request number
// (32 bits; a reply carries the number of the request it answers) and the
// fields of that kind. Values travel as their VARIANT type number (one byte)
// and a payload: VT_I4 32 bits, VT_R8 the 64 bits of the double, VT_BOOL one
// byte, VT_BSTR a 32-bit byte count and UTF-8 bytes, VT_DISPATCH a 64-bit
// handle of a script object that the web process keeps; VT_EMPTY and VT_NULL
// have none. Integers are little-endian.
//
// Both sides parse what the other sends, so decoding checks every length and
// every tag and gives nothing for a malformed payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace webext {

using HRESULT = std::int32_t;

struct NullValue {
  friend bool operator==(NullValue, NullValue) { return true; }
};
// A script object (a function, an array, any object) of the web process,
// known to the UI process by this number only.
struct ScriptObjectHandle {
  std::uint64_t handle = 0;
  friend bool operator==(ScriptObjectHandle, ScriptObjectHandle) = default;
};

// undefined, null, a 32-bit integer, any other number, a boolean, a string,
// an object.
using Value = std::variant<std::monostate, NullValue, std::int32_t, double, bool, std::string, ScriptObjectHandle>;

enum class MessageKind : std::uint8_t {
  // web -> UI. name: the token the UI process handed to the module; the reply's
  // dispid is 1 when the page gets an object as window.external, 0 for null,
  // and its value (VT_I4) the microseconds that the module polls for a reply
  // before it sleeps.
  kHello = 1,
  // web -> UI, for one property of window.external. name. Reply: hr of the
  // name lookup; dispid; value, the expando's value when dispid is an expando.
  kGetMember = 2,
  // web -> UI. name, value. Reply: hr.
  kSetMember = 3,
  // web -> UI. name. Reply: hr.
  kDeleteMember = 4,
  // web -> UI. name. Reply: hr of the name lookup.
  kHasMember = 5,
  // web -> UI. dispid, arguments in script order. Reply: hr, value.
  kCallMember = 6,
  // UI -> web: call a script object as a function. handle, arguments in
  // script order. Reply: hr, value.
  kCallObject = 7,
  // UI -> web: the UI process holds the handle no more. handle. No reply.
  kReleaseObject = 8,
  // Either way: the answer to the request with the same number.
  kReply = 9,
};

struct Message {
  MessageKind kind = MessageKind::kReply;
  std::uint32_t id = 0;
  std::string name;
  std::int32_t dispid = 0;
  std::uint64_t handle = 0;
  std::vector<Value> args;
  HRESULT hr = 0;
  Value value;

  friend bool operator==(const Message&, const Message&) = default;
};

// Whether the receiver answers this kind of message with a kReply.
bool ExpectsReply(MessageKind kind);

// Frame header plus payload, ready to write.
std::string EncodeFrame(const Message& message);
// The message in one frame's payload (without the length); nothing when the
// payload is malformed or holds bytes after the message.
std::optional<Message> DecodePayload(std::string_view payload);

// A payload may not exceed this; a longer frame means a broken peer. Far
// above what an installer's pages pass (paths, texts of a few KiB), and low
// enough that a runaway value costs each process a bounded buffer.
constexpr std::size_t kMaxPayloadBytes = 64u << 20;
constexpr std::size_t kFrameHeaderBytes = 4;

// What a call answers when its request or its reply would not fit in a
// frame (E_OUTOFMEMORY, as for a value too large to marshal). Such a message
// is never sent, so the channel stays up for the next call.
constexpr HRESULT kTooLargeForBridge = static_cast<HRESULT>(0x8007000E);

// Whether an encoded frame is within what the peer accepts.
inline bool FitsInFrame(const std::string& frame) { return frame.size() - kFrameHeaderBytes <= kMaxPayloadBytes; }

// Collects bytes as they arrive and cuts them into payloads.
class FrameReader {
 public:
  explicit FrameReader(std::size_t maxPayload = kMaxPayloadBytes) : maxPayload_(maxPayload) {}
  void Append(const char* data, std::size_t size) { buffer_.append(data, size); }
  // The next complete payload; nothing while it is incomplete. Sets broken()
  // when the length announced is beyond the largest payload.
  std::optional<std::string> NextPayload();
  bool broken() const { return broken_; }
  // Applies from the next frame on.
  void set_max_payload(std::size_t maxPayload) { maxPayload_ = maxPayload; }
  // The bytes held hold at least one frame of the largest size, or the start
  // of a frame too large: reading more before taking payloads out only
  // costs memory.
  bool full() const { return buffer_.size() - start_ > kFrameHeaderBytes + maxPayload_; }

 private:
  std::string buffer_;
  std::size_t start_ = 0;
  std::size_t maxPayload_;
  bool broken_ = false;
};

}  // namespace webext
