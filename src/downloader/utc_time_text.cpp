/*
 * Converts between twenty-character UTC texts and seconds since 1970 by integer arithmetic alone.
 * Parsing checks length and separators first, then reads the fields, checks their ranges, and only
 * then computes a day number and adds the time of day. Formatting splits the seconds into whole
 * days and a remainder and runs the day arithmetic the other way. The day functions divide with
 * truncation and so need non-negative input, which both public functions ensure before calling
 * them.
 */
#include "downloader/utc_time_text.h"

#include <cstdio>

namespace downloader {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kLastYear = 9999;

constexpr bool IsLeapYear(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// month must be 1 to 12, as it indexes the table unchecked.
constexpr int DaysInMonth(std::int64_t year, int month) {
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar
// (the civil-from-days algorithm run backwards: years start in March, so
// that the leap day ends a year).
constexpr std::int64_t DaysFromCivil(std::int64_t year, int month, int day) {
  // January and February count as months 10 and 11 of the year before: 2000-02-29 is the last day
  // of year 1999 here.
  year -= month <= 2;
  const std::int64_t era = year / 400;
  const std::int64_t yearOfEra = year - era * 400;
  // Days before a month counted from March: April is 1, (153 + 2) / 5 = 31; May is 2, 308 / 5 =
  // 61.
  const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

struct CivilDate {
  std::int64_t year;
  int month;
  int day;
};

constexpr CivilDate CivilFromDays(std::int64_t days) {
  days += 719468;
  const std::int64_t era = days / 146097;
  const std::int64_t dayOfEra = days - era * 146097;
  // Leap days are taken out before dividing by 365. Day 1460 is the leap day ending year 3: (1460
  // - 1) / 365 = 3, where 1460 / 365 would give 4.
  const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
  const int day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
  const int month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
  return {yearOfEra + era * 400 + (month <= 2), month, day};
}

static_assert(DaysFromCivil(1970, 1, 1) == 0);
static_assert(DaysFromCivil(2000, 3, 1) == 11017);
static_assert(CivilFromDays(11017).year == 2000 && CivilFromDays(11017).month == 3 && CivilFromDays(11017).day == 1);

// The digits at text[at, at + count) as a number; -1 when any is no digit.
std::int64_t Digits(std::string_view text, std::size_t at, std::size_t count) {
  // at + count must lie within text; ParseUtcTime checks the size before calling.
  std::int64_t value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

std::optional<std::int64_t> ParseUtcTime(std::string_view text) {
  if (text.size() != kUtcTimeTextSize || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[19] != 'Z')
    return std::nullopt;
  const std::int64_t year = Digits(text, 0, 4), month = Digits(text, 5, 2), day = Digits(text, 8, 2);
  const std::int64_t hour = Digits(text, 11, 2), minute = Digits(text, 14, 2), second = Digits(text, 17, 2);
  // The -1 that Digits gives for a non-digit falls below each lower bound, so bad digits are
  // refused here too.
  if (year < 1970 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
      second < 0 || second > 59)
    return std::nullopt;
  // Comes after the month check, which keeps the table index valid.
  if (day > DaysInMonth(year, static_cast<int>(month))) return std::nullopt;
  return DaysFromCivil(year, static_cast<int>(month), static_cast<int>(day)) * kSecondsPerDay + hour * 3600 +
         minute * 60 + second;
}

std::optional<std::string> FormatUtcTime(std::int64_t seconds) {
  // The first second of year 10000 is the exclusive limit, so the year always fits four digits.
  if (seconds < 0 || seconds >= (DaysFromCivil(kLastYear + 1, 1, 1) * kSecondsPerDay)) return std::nullopt;
  const CivilDate date = CivilFromDays(seconds / kSecondsPerDay);
  const std::int64_t inDay = seconds % kSecondsPerDay;
  // Room for what the compiler thinks the numbers could be; they are in range.
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", static_cast<int>(date.year), date.month, date.day,
                static_cast<int>(inDay / 3600), static_cast<int>(inDay / 60 % 60), static_cast<int>(inDay % 60));
  return std::string(text, kUtcTimeTextSize);
}

}  // namespace downloader
