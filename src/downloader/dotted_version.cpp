/*
 * Parses dotted decimal text in one pass from left to right, and orders the results number by
 * number.
 */
#include "downloader/dotted_version.h"

#include <algorithm>

namespace downloader {

std::optional<DottedVersion> ParseDottedVersion(std::string_view text) {
  DottedVersion version;
  std::size_t at = 0;
  for (;;) {
    // Checked before each number, so a seventeenth is refused before its digits are read.
    if (version.numbers.size() == kMaxVersionNumbers) return std::nullopt;
    std::uint32_t number = 0;
    std::size_t digits = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      // Nine digits reach at most 999999999, so the arithmetic below cannot overflow 32 bits.
      if (++digits > kMaxVersionDigits) return std::nullopt;
      number = number * 10 + static_cast<std::uint32_t>(text[at++] - '0');
    }
    if (digits == 0) return std::nullopt;
    version.numbers.push_back(number);
    if (at == text.size()) return version;
    // After a dot the loop demands another number, so "3." ends with zero digits and is refused.
    if (text[at++] != '.') return std::nullopt;
  }
}

std::strong_ordering CompareVersions(const DottedVersion& a, const DottedVersion& b) {
  const std::size_t count = std::max(a.numbers.size(), b.numbers.size());
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t left = i < a.numbers.size() ? a.numbers[i] : 0;
    const std::uint32_t right = i < b.numbers.size() ? b.numbers[i] : 0;
    if (left != right) return left <=> right;
  }
  return std::strong_ordering::equal;
}

}  // namespace downloader
