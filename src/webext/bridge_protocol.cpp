/*
 * Turns a Message into one frame of bytes, and cuts and parses arriving bytes back into Messages.
 * EncodeFrame has a Writer append the fields to one string; DecodePayload has a Reader take the
 * same fields off a view in the same order, so a change to one switch needs the matching change in
 * the other. Ahead of decoding, FrameReader buffers what the socket delivers, and its owner calls
 * NextPayload until it gives nothing. A failed read travels up as false and ends as an empty
 * optional, so no partly filled Message gets out.
 */
#include "webext/bridge_protocol.h"

#include <cstring>

namespace webext {
namespace {

constexpr std::uint8_t kTagEmpty = 0;   // VT_EMPTY
constexpr std::uint8_t kTagNull = 1;    // VT_NULL
constexpr std::uint8_t kTagInt = 3;     // VT_I4
constexpr std::uint8_t kTagDouble = 5;  // VT_R8
constexpr std::uint8_t kTagString = 8;  // VT_BSTR
constexpr std::uint8_t kTagObject = 9;  // VT_DISPATCH
constexpr std::uint8_t kTagBool = 11;   // VT_BOOL

class Writer {
 public:
  void U8(std::uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void U32(std::uint32_t v) {
    // Shifting takes the bytes from the value and not from memory, so the order is the same on
    // every host: 0x01020304 goes out as 04 03 02 01.
    for (int i = 0; i < 4; ++i) U8(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void U64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) U8(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void I32(std::int32_t v) { U32(static_cast<std::uint32_t>(v)); }
  void Text(std::string_view text) {
    U32(static_cast<std::uint32_t>(text.size()));
    out_.append(text);
  }
  void Put(const Value& value) {
    // The cases are positions in the Value variant, not wire tags: bool is alternative 4 but
    // travels as tag 11. Reordering the variant's types means renumbering here and in ToJs.
    switch (value.index()) {
      case 0: U8(kTagEmpty); break;
      case 1: U8(kTagNull); break;
      case 2: U8(kTagInt), I32(std::get<std::int32_t>(value)); break;
      case 3: {
        std::uint64_t bits;
        const double d = std::get<double>(value);
        std::memcpy(&bits, &d, sizeof bits);
        U8(kTagDouble), U64(bits);
        break;
      }
      case 4: U8(kTagBool), U8(std::get<bool>(value) ? 1 : 0); break;
      case 5: U8(kTagString), Text(std::get<std::string>(value)); break;
      case 6: U8(kTagObject), U64(std::get<ScriptObjectHandle>(value).handle); break;
    }
  }
  void Args(const std::vector<Value>& args) {
    U32(static_cast<std::uint32_t>(args.size()));
    for (const auto& a : args) Put(a);
  }
  std::string& out() { return out_; }

 private:
  std::string out_;
};

// Each getter takes its bytes off the front and returns false when too few are left. The view does
// not own the payload, which must outlive the Reader.
class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}
  bool U8(std::uint8_t& v) {
    if (in_.size() < 1) return false;
    v = static_cast<std::uint8_t>(in_[0]);
    in_.remove_prefix(1);
    return true;
  }
  bool U32(std::uint32_t& v) {
    if (in_.size() < 4) return false;
    v = 0;
    // The inner cast to an unsigned byte keeps a char of 0x80 or more from being sign-extended
    // over the higher bytes.
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(in_[i])) << (8 * i);
    in_.remove_prefix(4);
    return true;
  }
  bool U64(std::uint64_t& v) {
    if (in_.size() < 8) return false;
    v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(in_[i])) << (8 * i);
    in_.remove_prefix(8);
    return true;
  }
  bool I32(std::int32_t& v) {
    std::uint32_t u;
    if (!U32(u)) return false;
    v = static_cast<std::int32_t>(u);
    return true;
  }
  bool Text(std::string& text) {
    std::uint32_t size;
    if (!U32(size) || in_.size() < size) return false;
    text.assign(in_.data(), size);
    in_.remove_prefix(size);
    return true;
  }
  bool Get(Value& value) {
    std::uint8_t tag;
    if (!U8(tag)) return false;
    switch (tag) {
      case kTagEmpty: value = std::monostate{}; return true;
      case kTagNull: value = NullValue{}; return true;
      case kTagInt: {
        std::int32_t v;
        if (!I32(v)) return false;
        value = v;
        return true;
      }
      case kTagDouble: {
        std::uint64_t bits;
        if (!U64(bits)) return false;
        double d;
        std::memcpy(&d, &bits, sizeof d);
        value = d;
        return true;
      }
      case kTagBool: {
        std::uint8_t b;
        if (!U8(b) || b > 1) return false;
        value = b == 1;
        return true;
      }
      case kTagString: {
        std::string text;
        if (!Text(text)) return false;
        value = std::move(text);
        return true;
      }
      case kTagObject: {
        ScriptObjectHandle h;
        if (!U64(h.handle)) return false;
        value = h;
        return true;
      }
      default: return false;
    }
  }
  bool Args(std::vector<Value>& args) {
    std::uint32_t count;
    // Every value takes at least its tag byte, so a count beyond the bytes
    // left is a lie; checking it first keeps a bad count from reserving memory.
    if (!U32(count) || count > in_.size()) return false;
    args.resize(count);
    for (auto& a : args) {
      if (!Get(a)) return false;
    }
    return true;
  }
  bool AtEnd() const { return in_.empty(); }

 private:
  std::string_view in_;
};

}  // namespace

bool ExpectsReply(MessageKind kind) { return kind != MessageKind::kReleaseObject && kind != MessageKind::kReply; }

std::string EncodeFrame(const Message& m) {
  Writer w;
  // Holds the place of the length, which is known only once the fields are written; the loop at
  // the end fills it in.
  w.U32(0);
  w.U8(static_cast<std::uint8_t>(m.kind));
  w.U32(m.id);
  switch (m.kind) {
    case MessageKind::kHello:
    case MessageKind::kGetMember:
    case MessageKind::kDeleteMember:
    case MessageKind::kHasMember: w.Text(m.name); break;
    case MessageKind::kSetMember: w.Text(m.name), w.Put(m.value); break;
    case MessageKind::kCallMember: w.I32(m.dispid), w.Args(m.args); break;
    case MessageKind::kCallObject: w.U64(m.handle), w.Args(m.args); break;
    case MessageKind::kReleaseObject: w.U64(m.handle); break;
    case MessageKind::kReply: w.I32(m.hr), w.I32(m.dispid), w.Put(m.value); break;
  }
  std::string& out = w.out();
  // The length leaves out its own four bytes: a kReleaseObject has 1 + 4 + 8 = 13 bytes of payload
  // in a frame of 17, so the header reads 0D 00 00 00.
  const auto size = static_cast<std::uint32_t>(out.size() - kFrameHeaderBytes);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(size >> (8 * i));
  // out is a reference into the Writer, so without the move the whole frame would be copied.
  return std::move(out);
}

std::optional<Message> DecodePayload(std::string_view payload) {
  Reader r(payload);
  Message m;
  std::uint8_t kind;
  if (!r.U8(kind) || !r.U32(m.id)) return std::nullopt;
  // A kind byte outside the enum matches no case below, which leaves ok false.
  m.kind = static_cast<MessageKind>(kind);
  bool ok = false;
  switch (m.kind) {
    case MessageKind::kHello:
    case MessageKind::kGetMember:
    case MessageKind::kDeleteMember:
    case MessageKind::kHasMember: ok = r.Text(m.name); break;
    case MessageKind::kSetMember: ok = r.Text(m.name) && r.Get(m.value); break;
    case MessageKind::kCallMember: ok = r.I32(m.dispid) && r.Args(m.args); break;
    case MessageKind::kCallObject: ok = r.U64(m.handle) && r.Args(m.args); break;
    case MessageKind::kReleaseObject: ok = r.U64(m.handle); break;
    case MessageKind::kReply: ok = r.I32(m.hr) && r.I32(m.dispid) && r.Get(m.value); break;
  }
  if (!ok || !r.AtEnd()) return std::nullopt;
  return m;
}

std::optional<std::string> FrameReader::NextPayload() {
  if (broken_) return std::nullopt;
  const std::size_t available = buffer_.size() - start_;
  if (available < kFrameHeaderBytes) return std::nullopt;
  std::uint32_t size = 0;
  for (int i = 0; i < 4; ++i)
    size |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(buffer_[start_ + i])) << (8 * i);
  // Checked as soon as the four header bytes are there, so an oversized frame is refused without
  // waiting for its body. broken_ is never reset, so no later frame is given either.
  if (size > maxPayload_) {
    broken_ = true;
    return std::nullopt;
  }
  // Nothing is consumed until the frame is whole: with 10 bytes held and a size of 13, 6 < 13 and
  // the same header is read again on the next call.
  if (available - kFrameHeaderBytes < size) return std::nullopt;
  std::string payload = buffer_.substr(start_ + kFrameHeaderBytes, size);
  start_ += kFrameHeaderBytes + size;
  // Drop consumed bytes once they are the larger part, so the buffer stays
  // small without moving bytes on every frame.
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  } else if (start_ > buffer_.size() / 2) {
    // With 20 bytes held and 17 consumed, 17 > 10 and the last 3 move to the front; with 60 held,
    // 17 is below 30 and nothing moves.
    buffer_.erase(0, start_);
    start_ = 0;
  }
  return payload;
}

}  // namespace webext
