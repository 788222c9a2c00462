/*
 * Builds the dashboard's HTML as one string from figures already read, without touching the
 * database. RenderDashboardPage opens the document with Head, appends one section after another
 * and closes it; RenderMessagePage does the same for a short notice. The figures hold raw text
 * from reports and uploads, so a section passes such text through HtmlEscape where it writes it,
 * while numbers and the literals in the code go in directly. The class names and ids written here
 * are the ones the stylesheet at the end refers to, so the two change together.
 */
#include "dashboard_page.h"

#include <cstdio>

#include "html_text.h"
#include "status_chart.h"

namespace dashboard {
namespace {

std::string TimeOf(std::int64_t unixSeconds) { return FormatUtc(unixSeconds, "%Y-%m-%d %H:%M:%S UTC"); }

// Leaves <body> open for the caller to close. The title is escaped here, so callers pass it as
// plain text.
std::string Head(const std::string& title) {
  return "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + HtmlEscape(title) +
         "</title><meta name=\"viewport\" content=\"width=device-width\">"
         "<link rel=\"stylesheet\" href=\"/dashboard/style.css\"></head><body>";
}

// A value a report left empty reads as such, rather than as a blank cell.
std::string NameCell(const std::string& name) {
  // The extra class "empty" gets its own style, which sets the placeholder apart from a report
  // whose value really is "(empty)".
  return name.empty() ? "<td class=\"name empty\">(empty)</td>" : "<td class=\"name\">" + HtmlEscape(name) + "</td>";
}

// The id, heading and column title go in unescaped, so they must be literals of the code; only the
// counted names come from reports.
std::string CountsTable(const char* id, const char* heading, const char* column,
                        const std::vector<NamedCount>& counts) {
  std::string html = "<section class=\"counts\"><h3>" + std::string(heading) + "</h3>";
  // Closes the section itself, as the early return skips the closing tags at the end. The other
  // sections follow the same pattern.
  if (counts.empty()) return html + "<p class=\"none\">No runs started in these days.</p></section>";
  // The std::string around the id is needed, since two character pointers cannot be joined with +.
  html += "<table id=\"" + std::string(id) + "\"><thead><tr><th>" + column + "</th><th>Runs</th></tr></thead><tbody>";
  for (const NamedCount& entry : counts)
    html += "<tr>" + NameCell(entry.name) + "<td class=\"count\">" + std::to_string(entry.count) + "</td></tr>";
  return html + "</tbody></table></section>";
}

std::string RunsSection(const DashboardFigures& figures) {
  std::string html = "<section id=\"runs\"><h2>Runs per day, the last " + std::to_string(kDaysShown) + " days</h2>";
  html += "<p class=\"summary\">Started: <span id=\"runs-started\">" + std::to_string(figures.runsStarted) +
          "</span> · completed: <span id=\"runs-completed\">" + std::to_string(figures.runsCompleted) +
          "</span> · completion rate: <span id=\"completion-rate\">";
  // Without this case the rate would divide by zero and print as no number at all.
  if (figures.runsStarted == 0) {
    html += "no runs yet";
  } else {
    char rate[32];
    // 7 completed of 9 started gives "77.8%". Both counts cover the same days but are not matched
    // run by run, so 5 completed of 4 started, with one begun before the window, gives "125.0%".
    std::snprintf(rate, sizeof rate, "%.1f%%", 100.0 * double(figures.runsCompleted) / double(figures.runsStarted));
    html += rate;
  }
  html += "</span> <span class=\"note\">(completed runs of those started)</span></p>";
  // The chart gets the days oldest first, as they are stored; the table below goes through the
  // same list backwards.
  html += RenderStatusChart(figures.days);
  html += "<ul class=\"legend\">";
  // The number in the class is the status's place in kStatuses, and the stylesheet gives status-0
  // to status-4 their colours. A status added or moved needs its colour changed there as well.
  for (std::size_t s = 0; s < kStatuses.size(); ++s)
    html += "<li class=\"status-" + std::to_string(s) + "\">" + kStatuses[s] + "</li>";
  html += "</ul><table id=\"runs-per-day\"><thead><tr><th>Day</th>";
  // Headings and cells both follow kStatuses, which keeps each count under its own status.
  for (const char* status : kStatuses) html += "<th>" + std::string(status) + "</th>";
  html += "</tr></thead><tbody>";
  // Newest first: the day a maker looks for is today.
  for (auto day = figures.days.rbegin(); day != figures.days.rend(); ++day) {
    // The data attributes name a cell's day and status, so that it can be found without counting
    // rows and columns.
    html += "<tr data-day=\"" + HtmlEscape(day->day) + "\"><td>" + HtmlEscape(day->day) + "</td>";
    for (std::size_t s = 0; s < kStatuses.size(); ++s)
      html += "<td class=\"count\" data-status=\"" + std::string(kStatuses[s]) + "\">" +
              std::to_string(day->byStatus[s]) + "</td>";
    html += "</tr>";
  }
  return html + "</tbody></table></section>";
}

// The cells are plain numbers, so nothing here needs escaping. The rows keep the order of the
// query, most frequent first.
std::string ErrorPairsSection(const DashboardFigures& figures) {
  std::string html = "<section id=\"errors\"><h2>Error pairs of the runs that ended</h2>";
  if (figures.errorPairs.empty()) return html + "<p class=\"none\">No run ended with an error pair.</p></section>";
  html += "<table id=\"error-pairs\"><thead><tr><th>wrapperError</th><th>msiError</th><th>Runs</th></tr></thead><tbody>";
  for (const ErrorPair& pair : figures.errorPairs)
    html += "<tr><td class=\"count\">" + std::to_string(pair.wrapperError) + "</td><td class=\"count\">" +
            std::to_string(pair.msiError) + "</td><td class=\"count\">" + std::to_string(pair.count) + "</td></tr>";
  return html + "</tbody></table></section>";
}

// Draws one list item for each log, with a link to the archive, its size and time, the token and
// machine it came with and the names of the files inside.
std::string ErrorLogsSection(const DashboardFigures& figures) {
  std::string html = "<section id=\"error-logs\"><h2>Newest error logs</h2>";
  if (figures.newestErrorLogs.empty()) return html + "<p class=\"none\">No error log was uploaded.</p></section>";
  html += "<ol class=\"uploads\">";
  for (const ErrorLog& log : figures.newestErrorLogs) {
    // The path comes from LogArchivePath, so the link's form is defined in one place. The
    // `download` attribute asks the browser to save the archive rather than open it.
    html += "<li class=\"error-log\" data-upload=\"" + std::to_string(log.id) + "\"><a href=\"" +
            LogArchivePath(log.id) + "\" download>log.zip</a> <span class=\"size\">" + std::to_string(log.size) +
            " bytes</span>, " + TimeOf(log.receivedAt) + "<br><span class=\"key\">token</span> <code class=\"token\">" +
            HtmlEscape(log.token) + "</code> <span class=\"key\">machine</span> <code class=\"machine\">" +
            HtmlEscape(log.machineId) + "</code><ul class=\"entries\">";
    // Entry names come out of the uploaded archive, so they are outside text as much as the token
    // is.
    for (const std::string& name : log.entryNames) html += "<li class=\"entry\">" + HtmlEscape(name) + "</li>";
    html += "</ul>";
    // Not an alternative to the list above: an archive that failed partway may show some names and
    // the reason too.
    if (!log.unreadableReason.empty())
      html += "<p class=\"unreadable\">The archive cannot be listed: " + HtmlEscape(log.unreadableReason) + "</p>";
    html += "</li>";
  }
  return html + "</ol></section>";
}

// Shows the dumps in three parts: the totals, the groups that share a crashing frame and the ones
// lldb failed on. The total counts the waiting, grouped and unreadable dumps together, so it can
// be larger than the sum of the groups shown.
std::string CrashesSection(const DashboardFigures& figures) {
  std::string html = "<section id=\"crashes\"><h2>Crash dumps by crashing frame</h2><p class=\"summary\">Dumps: " +
                     std::to_string(figures.dumpsTotal) + " · waiting to be read: <span id=\"dumps-waiting\">" +
                     std::to_string(figures.dumpsWaitingToBeRead) + "</span></p>";
  if (figures.crashGroups.empty()) html += "<p class=\"none\">No dump has been read yet.</p>";
  // Written even without groups, so the element with this id is on the page in either case.
  html += "<ol id=\"crash-groups\">";
  // The most frequent group's backtrace is open: it is the one to read first.
  for (std::size_t k = 0; k < figures.crashGroups.size(); ++k) {
    const CrashGroup& group = figures.crashGroups[k];
    // Relies on the groups arriving most frequent first; the others start closed and show just
    // their frame and count.
    html += std::string("<li class=\"crash-group\"><details") + (k == 0 ? " open" : "") +
            "><summary><code class=\"frame\">" + HtmlEscape(group.crashFrame) + "</code> <span class=\"count\">" +
            std::to_string(group.count) + "</span> " + (group.count == 1 ? "dump" : "dumps") + "</summary><p class=\"note\">The newest one's backtrace (upload " +
            std::to_string(group.newestId) + "):</p><pre class=\"backtrace\">" + HtmlEscape(group.newestBacktrace) +
            "</pre></details></li>";
  }
  html += "</ol>";
  // The heading is left out when there is nothing to list under it.
  if (!figures.unreadableDumps.empty()) {
    html += "<h3>Dumps lldb could not read</h3><ul id=\"unreadable-dumps\">";
    for (const UnreadableDump& dump : figures.unreadableDumps)
      html += "<li>upload " + std::to_string(dump.id) + ", " + TimeOf(dump.receivedAt) + ": " +
              HtmlEscape(dump.reason) + "</li>";
    html += "</ul>";
  }
  return html + "</section>";
}

}  // namespace

// Upload 17 gives "/dashboard/logs/17/log.zip". The id is a number, so the path needs no escaping
// inside an attribute.
std::string LogArchivePath(std::int64_t uploadId) { return "/dashboard/logs/" + std::to_string(uploadId) + "/log.zip"; }

// `now` is printed as the page's time and nothing is computed from it, so it should be the same
// value that ReadDashboardFigures was given, or the heading and the days would not agree.
std::string RenderDashboardPage(const DashboardFigures& figures, std::int64_t now) {
  std::string html = Head("Installer reports");
  html += "<header><h1>Installer reports</h1><p class=\"note\">As of " + TimeOf(now) + "</p></header><main>";
  html += RunsSection(figures);
  html += ErrorPairsSection(figures);
  // The three tables share one section and stand side by side where the width allows, through the
  // "columns" class.
  html += "<section id=\"machines\"><h2>Where the runs started</h2><div class=\"columns\">";
  html += CountsTable("operating-systems", "Operating systems", "OS", figures.operatingSystems);
  html += CountsTable("languages", "Languages", "Language", figures.languages);
  html += CountsTable("countries", "Countries", "Country (geographical id)", figures.countries);
  html += "</div></section>";
  html += ErrorLogsSection(figures);
  html += CrashesSection(figures);
  return html + "</main></body></html>";
}

// Needs no figures, so it can be used when they could not be read. Both texts are escaped here, so
// callers pass them plain.
std::string RenderMessagePage(const std::string& title, const std::string& message) {
  return Head(title) + "<main><h1>" + HtmlEscape(title) + "</h1><p>" + HtmlEscape(message) + "</p></main></body></html>";
}

// The string is built on the first call and lives until the process ends, so the reference stays
// valid; C++ makes that first building happen once even when several threads call at the same
// time.
const std::string& DashboardStylesheet() {
  // A raw string keeps the quotes and line breaks as written. It ends at the first closing
  // parenthesis followed by a double quote, so the rules may not contain that pair.
  static const std::string kStylesheet = R"(body { font: 14px/1.45 system-ui, sans-serif; margin: 0; color: #1d2430; background: #f5f7fa; }
header { background: #1d2f4a; color: #fff; padding: 12px 24px; }
header h1 { margin: 0; font-size: 20px; }
header .note { color: #c6d2e3; margin: 2px 0 0; }
main { padding: 8px 24px 32px; max-width: 1100px; }
section { background: #fff; border: 1px solid #dde2e8; border-radius: 6px; padding: 8px 16px 12px; margin: 14px 0; }
h2 { font-size: 16px; margin: 6px 0 8px; }
h3 { font-size: 14px; margin: 8px 0 4px; }
.summary { font-size: 15px; }
.summary span[id] { font-weight: 600; }
.note, .none { color: #667; }
svg.chart { width: 100%; height: auto; display: block; }
ul.legend { list-style: none; padding: 0; margin: 4px 0 10px; display: flex; gap: 16px; flex-wrap: wrap; }
ul.legend li::before { content: ""; display: inline-block; width: 12px; height: 12px; margin-right: 6px; vertical-align: -1px; }
li.status-0::before { background: #7a8ca3; } li.status-1::before { background: #2e9b57; }
li.status-2::before { background: #d0453a; } li.status-3::before { background: #e0a030; }
li.status-4::before { background: #8a5cc2; }
table { border-collapse: collapse; margin: 4px 0; }
th, td { border-bottom: 1px solid #e6e9ee; padding: 3px 10px; text-align: left; }
td.count { text-align: right; font-variant-numeric: tabular-nums; }
td.empty { color: #889; font-style: italic; }
.columns { display: flex; gap: 24px; flex-wrap: wrap; }
section.counts { border: none; padding: 0; margin: 0; }
ol.uploads > li { margin: 6px 0 10px; }
code { font-size: 12px; background: #eef1f5; padding: 1px 4px; border-radius: 3px; }
.key { color: #667; font-size: 12px; }
pre.backtrace { background: #1d2430; color: #e6e9ee; padding: 8px 10px; overflow-x: auto; font-size: 12px; border-radius: 4px; white-space: pre-wrap; }
summary { cursor: pointer; }
.unreadable { color: #a33; }
)";
  return kStylesheet;
}

}  // namespace dashboard
