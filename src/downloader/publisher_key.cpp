#include "downloader/publisher_key.h"

namespace downloader {

// A key that does not parse must stop the build: read as "no key", it would
// quietly turn the check off.
static_assert(std::string_view(STUB_PUBLISHER_KEY).empty() || ParsePublisherKey(STUB_PUBLISHER_KEY).has_value(),
              "STUB_PUBLISHER_KEY must be 64 hex digits (the output of stubtool keygen) or empty");

std::string FormatPublisherKey(const PublisherKey& key) { return FormatHex(key.bytes); }

std::optional<PublisherKey> BuildPublisherKey() {
  constexpr std::string_view kConfigured = STUB_PUBLISHER_KEY;
  if (kConfigured.empty()) return std::nullopt;
  return ParsePublisherKey(kConfigured);
}

}  // namespace downloader
