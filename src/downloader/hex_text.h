// Bytes as hex digits, the form in which keys, digests and signatures are
// written in build settings and in the publisher's statement.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace downloader {

enum class HexCase { kEither, kLowerOnly };

// Fills bytes from text, exactly two digits a byte and nothing before or
// after them; false otherwise (bytes are then partly written). constexpr
// so that a build setting is checked when the program is compiled.
constexpr bool ParseHex(std::string_view text, std::span<std::uint8_t> bytes, HexCase digits = HexCase::kEither) {
  auto nibble = [digits](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (digits == HexCase::kEither && c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (text.size() != 2 * bytes.size()) return false;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const int high = nibble(text[2 * i]);
    const int low = nibble(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return true;
}

// Two lower-case digits a byte.
std::string FormatHex(std::span<const std::uint8_t> bytes);

}  // namespace downloader
