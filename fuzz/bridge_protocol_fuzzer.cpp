// Bytes from the other process of the bridge: cut into frames, decoded, and
// every message that decodes must encode back to the very same payload.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "webext/bridge_protocol.h"

namespace {

// A reader with a small limit, as before a hello, fed in pieces of varying
// size and only while it is not full, as the channel reads a socket: no
// payload beyond the limit comes out, and once the complete frames are taken
// out it is never full unless broken, or the channel would stop reading with
// a frame half read.
void ReadWithALimit(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return;
  const std::size_t limit = data[0];
  const std::size_t piece = data[1] % 16 + 1;
  webext::FrameReader reader(limit);
  for (std::size_t at = 2; at < size && !reader.broken();) {
    if (!reader.full()) {
      const std::size_t n = std::min(piece + at % 7, size - at);
      reader.Append(reinterpret_cast<const char*>(data + at), n);
      at += n;
    }
    while (auto payload = reader.NextPayload()) fuzz::Check(payload->size() <= limit);
    fuzz::Check(reader.broken() || !reader.full());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  webext::FrameReader reader;
  reader.Append(reinterpret_cast<const char*>(data), size);
  while (auto payload = reader.NextPayload()) {
    std::optional<webext::Message> message = webext::DecodePayload(*payload);
    if (!message) continue;
    const std::string again = webext::EncodeFrame(*message);
    fuzz::Check(again.substr(webext::kFrameHeaderBytes) == *payload);
  }
  // The payload alone, as a frame's contents.
  webext::DecodePayload(std::string_view(reinterpret_cast<const char*>(data), size));
  ReadWithALimit(data, size);
  return 0;
}
