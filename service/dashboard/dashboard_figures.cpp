/*
 * Fills the dashboard's figures with a series of SQL queries over the reports and uploads tables.
 * They go through one Reader, which stops asking the database after the first failure, so the code
 * below loops over rows without checking each query and looks at the error once at the end. The
 * list of days is built first, because its oldest day bounds the report queries and its index
 * places their counts. Uploads are not limited to those days, only by count.
 */
#include "dashboard_figures.h"

#include <charconv>
#include <ctime>
#include <map>

#include "log_archive_names.h"

namespace dashboard {
namespace {

using service::Parameter;

// How much of each list the page shows: enough to answer "what goes wrong
// most", short enough to read.
constexpr std::int64_t kRowsPerList = 15;
constexpr std::int64_t kErrorLogsShown = 10;
constexpr std::int64_t kCrashGroupsShown = 20;
constexpr std::int64_t kUnreadableDumpsShown = 10;
// 8 MiB, 8388608 bytes; an archive of exactly that size is still read.
constexpr std::int64_t kLargestArchiveListed = std::int64_t{8} << 20;

// NULL, text without a leading number and a number too large for 64 bits all give 0. Reading stops
// at the first character that is no digit, so "12x" gives 12.
std::int64_t Number(const service::Field& field) {
  std::int64_t value = 0;
  if (field) std::from_chars(field->data(), field->data() + field->size(), value);
  return value;
}

// NULL and an empty text come out alike; code that must tell them apart tests the field itself, as
// the archive's body is tested below.
std::string Text(const service::Field& field) { return field.value_or(std::string()); }

// Runs the statements one after another, keeping the first failure.
class Reader {
 public:
  explicit Reader(service::Database& database) : database_(database) {}

  std::vector<service::Row> Rows(std::string_view sql, std::vector<Parameter> parameters = {}) {
    // After a failure the callers get no rows, so their loops do nothing and the first error is
    // not written over.
    if (!error_.empty()) return {};
    service::QueryResult result = database_.Run(sql, parameters);
    if (!result.ok) {
      // The start of the statement is enough to tell which query failed.
      error_ = std::string(sql.substr(0, 60)) + "...: " + result.error;
      return {};
    }
    return std::move(result.rows);
  }

  const std::string& error() const { return error_; }

 private:
  service::Database& database_;
  std::string error_;
};

// Counts start reports only, so that a run is not counted again when its end is reported. Equal
// counts are ordered by name, which keeps the list steady from one page view to the next.
std::vector<NamedCount> CountsOf(Reader& reader, std::string_view column, const std::string& firstDay) {
  // The column's name is one of ours, never a report's.
  const std::string sql = "SELECT " + std::string(column) +
                          ", COUNT(*) FROM reports WHERE status = 'started' AND day >= $1 GROUP BY " +
                          std::string(column) + " ORDER BY COUNT(*) DESC, " + std::string(column) + " LIMIT $2";
  std::vector<NamedCount> counts;
  for (const service::Row& row : reader.Rows(sql, {firstDay, kRowsPerList})) counts.push_back({Text(row[0]), Number(row[1])});
  return counts;
}

}  // namespace

std::string FormatUtc(std::int64_t unixSeconds, const char* format) {
  const std::time_t time = static_cast<std::time_t>(unixSeconds);
  std::tm utc{};
  gmtime_r(&time, &utc);
  char text[64];
  // strftime gives 0 when the result does not fit, and the buffer's contents are then unspecified,
  // so an empty string is returned in their place.
  return std::strftime(text, sizeof text, format, &utc) > 0 ? text : "";
}

FiguresRead ReadDashboardFigures(service::Database& database, std::int64_t now) {
  FiguresRead read;
  DashboardFigures& figures = read.figures;
  Reader reader(database);

  std::map<std::string, std::size_t> dayIndex;
  // Runs from k = 13 down to 0, so the oldest day comes first and today last. A UTC day has 86400
  // seconds in Unix time, so each step lands on the next date. Days without reports get their
  // zeros here, as the query returns no row for them.
  for (int k = kDaysShown - 1; k >= 0; --k) {
    figures.days.push_back({DayOf(now - std::int64_t{k} * 86400), {}});
    dayIndex[figures.days.back().day] = figures.days.size() - 1;
  }
  const std::string firstDay = figures.days.front().day;
  for (const service::Row& row :
       reader.Rows("SELECT day, status, COUNT(*) FROM reports WHERE day >= $1 GROUP BY day, status", {firstDay})) {
    const auto day = dayIndex.find(Text(row[0]));
    if (day == dayIndex.end()) continue;  // a clock ahead of ours
    // A status that is not in kStatuses adds to no column, and so is missing from the totals too.
    for (std::size_t s = 0; s < kStatuses.size(); ++s)
      if (Text(row[1]) == kStatuses[s]) figures.days[day->second].byStatus[s] += Number(row[2]);
  }
  // 0 and 1 are "started" and "completed" in kStatuses; reordering that array would change what
  // these totals mean.
  for (const DayCounts& day : figures.days) {
    figures.runsStarted += day.byStatus[0];
    figures.runsCompleted += day.byStatus[1];
  }

  for (const service::Row& row : reader.Rows(
           "SELECT wrapper_error, msi_error, COUNT(*) FROM reports WHERE status <> 'started' AND day >= $1 AND "
           "(wrapper_error <> 0 OR msi_error <> 0) GROUP BY wrapper_error, msi_error "
           "ORDER BY COUNT(*) DESC, wrapper_error, msi_error LIMIT $2",
           {firstDay, kRowsPerList}))
    figures.errorPairs.push_back({Number(row[0]), Number(row[1]), Number(row[2])});

  figures.operatingSystems = CountsOf(reader, "os", firstDay);
  figures.languages = CountsOf(reader, "language", firstDay);
  figures.countries = CountsOf(reader, "country", firstDay);

  // The archives are read for their names, so a page view reads at most
  // kErrorLogsShown of these; a larger one is listed without its names.
  for (const service::Row& row :
       reader.Rows("SELECT id, received_at, token, machine_id, size, CASE WHEN size <= $1 THEN body END FROM uploads "
                   "WHERE kind = 'log' ORDER BY id DESC LIMIT $2",
                   {kLargestArchiveListed, kErrorLogsShown})) {
    // The two empty braces are the entry names and the reason, filled in below.
    ErrorLog log{Number(row[0]), Number(row[1]), Text(row[2]), Text(row[3]), Number(row[4]), {}, {}};
    // The query's CASE without an ELSE gives NULL for a body above the limit, so a large archive
    // is not even fetched from the database.
    if (!row[5]) {
      log.unreadableReason = "larger than the " + std::to_string(kLargestArchiveListed >> 20) +
                             " MiB the page lists; download it to see its files";
    } else {
      ArchiveNames names = ReadLogArchiveNames(*row[5]);
      // Names are kept even when the reading failed, so a log can show both some names and a
      // reason.
      log.entryNames = std::move(names.names);
      if (!names.ok) log.unreadableReason = std::move(names.reason);
    }
    figures.newestErrorLogs.push_back(std::move(log));
  }

  for (const service::Row& row :
       reader.Rows("SELECT crash_frame, COUNT(*), MAX(id) FROM uploads WHERE kind = 'minidump' AND crash_frame IS "
                   "NOT NULL GROUP BY crash_frame ORDER BY COUNT(*) DESC, MAX(id) DESC LIMIT $1",
                   {kCrashGroupsShown})) {
    CrashGroup group{Text(row[0]), Number(row[1]), Number(row[2]), {}};
    // One more query for each group, 20 at most. If that upload is gone by then, the backtrace
    // stays empty.
    for (const service::Row& newest : reader.Rows("SELECT backtrace FROM uploads WHERE id = $1", {group.newestId}))
      group.newestBacktrace = Text(newest[0]);
    figures.crashGroups.push_back(std::move(group));
  }
  // Two columns hold a dump's state: both NULL means waiting, a crash_frame means read and
  // grouped, and a backtrace without a crash_frame means lldb failed, with the reason stored as
  // the backtrace.
  for (const service::Row& row : reader.Rows(
           "SELECT COUNT(*) FROM uploads WHERE kind = 'minidump' AND crash_frame IS NULL AND backtrace IS NULL"))
    figures.dumpsWaitingToBeRead = Number(row[0]);
  for (const service::Row& row : reader.Rows("SELECT COUNT(*) FROM uploads WHERE kind = 'minidump'"))
    figures.dumpsTotal = Number(row[0]);
  for (const service::Row& row :
       reader.Rows("SELECT id, received_at, backtrace FROM uploads WHERE kind = 'minidump' AND crash_frame IS NULL "
                   "AND backtrace IS NOT NULL ORDER BY id DESC LIMIT $1",
                   {kUnreadableDumpsShown}))
    figures.unreadableDumps.push_back({Number(row[0]), Number(row[1]), Text(row[2])});

  // On failure the figures hold whatever was read before it, with the later ones left at zero or
  // empty, so `ok` must be looked at first.
  read.ok = reader.error().empty();
  read.error = reader.error();
  return read;
}

}  // namespace dashboard
