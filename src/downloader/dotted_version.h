// Versions as dotted numbers ("3.2.1045"): what a publisher's statement
// names and what a product's setup records as installed. Compared number by
// number from the left, a missing number counting as 0, so 3.10 is above
// 3.9 and 3.2 equals 3.2.0.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace downloader {

// At most this many numbers, of at most nine digits each: a version that
// fits no 32-bit number is no version of the format.
constexpr std::size_t kMaxVersionNumbers = 16;
constexpr std::size_t kMaxVersionDigits = 9;

struct DottedVersion {
  std::vector<std::uint32_t> numbers;
};

// Decimal numbers joined by single dots, nothing before, after or between
// them (no blank, no sign, no empty number); nothing otherwise. Leading
// zeros are allowed and do not count ("3.02" is 3.2).
std::optional<DottedVersion> ParseDottedVersion(std::string_view text);

std::strong_ordering CompareVersions(const DottedVersion& a, const DottedVersion& b);

}  // namespace downloader
