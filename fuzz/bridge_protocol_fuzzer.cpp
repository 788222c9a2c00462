// Bytes from the other process of the bridge: cut into frames, decoded, and
// every message that decodes must encode back to the very same payload.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "webext/bridge_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  webext::FrameReader reader;
  reader.Append(reinterpret_cast<const char*>(data), size);
  while (auto payload = reader.NextPayload()) {
    std::optional<webext::Message> message = webext::DecodePayload(*payload);
    if (!message) continue;
    const std::string again = webext::EncodeFrame(*message);
    if (again.substr(webext::kFrameHeaderBytes) != *payload) std::abort();
  }
  // The payload alone, as a frame's contents.
  webext::DecodePayload(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
