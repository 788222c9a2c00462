// An absolute UTC time as the publisher's statement writes it:
// "YYYY-MM-DDTHH:MM:SSZ" (ISO 8601's extended form with a Z, nothing else),
// from 1970-01-01T00:00:00Z to 9999-12-31T23:59:59Z. Computed on the
// proleptic Gregorian calendar without the C library's time zone, so that
// neither TZ nor the locale can move an expiry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace downloader {

constexpr std::size_t kUtcTimeTextSize = 20;

// Seconds since 1970-01-01T00:00:00Z; nothing for any other text, a day or
// hour that does not exist (2026-02-29, 24:00:00), a leap second among them.
std::optional<std::int64_t> ParseUtcTime(std::string_view text);

// The text ParseUtcTime reads; nothing outside its years.
std::optional<std::string> FormatUtcTime(std::int64_t seconds);

}  // namespace downloader
