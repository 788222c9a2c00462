// What the dashboard shows, as plain data: read from the reporting service's
// storage by ReadDashboardFigures, drawn by RenderDashboardPage. Every text
// here is as a report or an upload had it, not yet escaped.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "service/database.h"

namespace dashboard {

// The statuses a report names, in the order the chart stacks them: the
// start report's, then the four a run can end with.
inline constexpr std::array<const char*, 5> kStatuses = {"started", "completed", "error occurred", "canceled",
                                                         "environment not supported"};

struct DayCounts {
  std::string day;                         // "YYYY-MM-DD", UTC
  std::array<std::int64_t, 5> byStatus{};  // indexed as kStatuses
};

struct ErrorPair {
  std::int64_t wrapperError = 0, msiError = 0, count = 0;
};

struct NamedCount {
  std::string name;  // empty: the reports left it empty
  std::int64_t count = 0;
};

struct ErrorLog {
  std::int64_t id = 0;
  std::int64_t receivedAt = 0;  // Unix seconds
  std::string token, machineId;
  std::int64_t size = 0;
  // The archive's entry names, or why they could not be listed.
  std::vector<std::string> entryNames;
  std::string unreadableReason;
};

struct CrashGroup {
  std::string crashFrame;
  std::int64_t count = 0;
  std::int64_t newestId = 0;
  std::string newestBacktrace;
};

struct UnreadableDump {
  std::int64_t id = 0;
  std::int64_t receivedAt = 0;
  std::string reason;
};

struct DashboardFigures {
  // Oldest first, every day of the window, days without reports included.
  std::vector<DayCounts> days;
  std::int64_t runsStarted = 0, runsCompleted = 0;  // over the window
  std::vector<ErrorPair> errorPairs;                // most frequent first
  std::vector<NamedCount> operatingSystems, languages, countries;
  std::vector<ErrorLog> newestErrorLogs;  // newest first
  std::vector<CrashGroup> crashGroups;    // most frequent first
  std::int64_t dumpsWaitingToBeRead = 0;
  std::vector<UnreadableDump> unreadableDumps;  // newest first
  std::int64_t dumpsTotal = 0;
};

// How many days the chart and the figures cover, today (UTC, the service's
// clock) the last of them.
inline constexpr int kDaysShown = 14;

struct FiguresRead {
  bool ok = false;
  std::string error;  // the database's words, for the service's log
  DashboardFigures figures;
};

// Any thread. `now` is Unix seconds.
FiguresRead ReadDashboardFigures(service::Database& database, std::int64_t now);

// A Unix time, UTC, in strftime's `format`.
std::string FormatUtc(std::int64_t unixSeconds, const char* format);
// "YYYY-MM-DD" of a Unix time, UTC: the reports' day.
inline std::string DayOf(std::int64_t unixSeconds) { return FormatUtc(unixSeconds, "%Y-%m-%d"); }

}  // namespace dashboard
