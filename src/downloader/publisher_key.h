// The publisher's Ed25519 public key, which signs the meta files of the
// packages this build will install, and its text form: the 32 raw bytes as
// 64 hex digits, as the build setting and `stubtool keygen` give it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace downloader {

struct PublisherKey {
  std::array<std::uint8_t, 32> bytes{};
};

// The key written as exactly 64 hex digits of either case, nothing before or
// after them; nothing otherwise. constexpr so that the build's own setting
// is checked when the program is compiled.
constexpr std::optional<PublisherKey> ParsePublisherKey(std::string_view text) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  PublisherKey key;
  if (text.size() != 2 * key.bytes.size()) return std::nullopt;
  for (std::size_t i = 0; i < key.bytes.size(); ++i) {
    const int high = nibble(text[2 * i]);
    const int low = nibble(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    key.bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return key;
}

// The text ParsePublisherKey reads, in lower case.
std::string FormatPublisherKey(const PublisherKey& key);

// The key this build was configured with (the build setting
// STUB_PUBLISHER_KEY); nothing when none was, and then packages are trusted
// on their transport alone.
std::optional<PublisherKey> BuildPublisherKey();

}  // namespace downloader
