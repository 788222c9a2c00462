// The publisher's Ed25519 public key, which signs the statements of the
// packages this build will install, and its text form: the 32 raw bytes as
// 64 hex digits, as the build setting and `stubtool keygen` give it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "downloader/hex_text.h"

namespace downloader {

struct PublisherKey {
  std::array<std::uint8_t, 32> bytes{};
};

// The key written as exactly 64 hex digits of either case, nothing before or
// after them; nothing otherwise. constexpr so that the build's own setting
// is checked when the program is compiled.
constexpr std::optional<PublisherKey> ParsePublisherKey(std::string_view text) {
  PublisherKey key;
  if (!ParseHex(text, key.bytes)) return std::nullopt;
  return key;
}

// The text ParsePublisherKey reads, in lower case.
std::string FormatPublisherKey(const PublisherKey& key);

// The key this build was configured with (the build setting
// STUB_PUBLISHER_KEY); nothing when none was, and then packages are trusted
// on their transport alone.
std::optional<PublisherKey> BuildPublisherKey();

}  // namespace downloader
