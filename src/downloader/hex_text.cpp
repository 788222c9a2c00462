/*
 * Turns each byte into two lower-case hex digits, high half first, so 0x0A becomes "0a" and no
 * bytes give "".
 */
#include "downloader/hex_text.h"

namespace downloader {

std::string FormatHex(std::span<const std::uint8_t> bytes) {
  constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * bytes.size());
  for (const std::uint8_t byte : bytes) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0xF]);
  }
  return text;
}

}  // namespace downloader
