// The page as the server writes it, from figures whose every text is hostile:
// no report's field may add an element or an attribute, and the figures it
// shows are the ones it was given.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "service/dashboard/dashboard_page.h"
#include "service/dashboard/html_text.h"
#include "service/dashboard/status_chart.h"

namespace dashboard {
namespace {

struct EscapeCase {
  const char* name;
  std::string text;
  std::string html;
};

TEST(HtmlEscape, LeavesNoMarkupAndNoBrokenCharacter) {
  const EscapeCase cases[] = {
      {"plain", "Windows 10", "Windows 10"},
      {"element", "<img src=x onerror=alert(1)>", "&lt;img src=x onerror=alert(1)&gt;"},
      {"attribute breakout", "\" onmouseover='x'", "&quot; onmouseover=&#39;x&#39;"},
      {"entity", "Web & Mail &amp;", "Web &amp; Mail &amp;amp;"},
      {"UTF-8 kept", "Fran\xC3\xA7" "ais \xE4\xB8\xAD", "Fran\xC3\xA7" "ais \xE4\xB8\xAD"},
      {"stray continuation byte", "a\x80z", "a\xEF\xBF\xBDz"},
      {"overlong slash", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"cut short", "x\xE4\xB8", "x\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"controls", std::string("a\0b\x1b" "c\td\n", 8), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c\td\n"},
  };
  for (const EscapeCase& c : cases) EXPECT_EQ(HtmlEscape(c.text), c.html) << c.name;
}

// Every text field of the figures holds markup.
DashboardFigures HostileFigures() {
  const std::string markup = "<img src=x onerror=alert(1)><script>alert(2)</script>\"'";
  DashboardFigures figures;
  figures.days.push_back({"2026-12-19", {3, 1, 1, 0, 1}});
  figures.days.push_back({markup, {0, 0, 0, 0, 0}});
  figures.runsStarted = 3;
  figures.runsCompleted = 1;
  figures.errorPairs = {{1, 5, 2}};
  figures.operatingSystems = {{markup, 2}, {"", 1}};
  figures.languages = {{markup, 3}};
  figures.countries = {{markup, 3}};
  figures.newestErrorLogs = {{7, 1797724800, markup, markup, 120, {markup, "installer_log.txt"}, markup}};
  figures.crashGroups = {{markup, 2, 9, markup + "\n  frame #1: " + markup}};
  figures.unreadableDumps = {{8, 1797724800, markup}};
  figures.dumpsTotal = 3;
  return figures;
}

TEST(DashboardPage, ShowsMarkupFromReportsAsText) {
  const std::string page = RenderDashboardPage(HostileFigures(), 1797724800);
  EXPECT_EQ(page.find("<img"), std::string::npos);
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find("onerror=alert(1)>"), std::string::npos);
  // Every place a text goes: element text, and the attribute the chart's bars carry.
  const std::string shown = "&lt;img src=x onerror=alert(1)&gt;&lt;script&gt;alert(2)&lt;/script&gt;&quot;&#39;";
  std::size_t places = 0;
  for (std::size_t at = 0; (at = page.find(shown, at)) != std::string::npos; at += shown.size()) ++places;
  // The day's row (2), its bars' data-day and titles (10); the OS, language
  // and country (3); the log's token, machine, entry and reason (4); the
  // crash frame and the backtrace's two (3); the unreadable dump (1).
  EXPECT_EQ(places, 2u + 10u + 3u + 4u + 3u + 1u) << page;
  // No attribute of a report's making: every quote in the page is ours.
  EXPECT_EQ(page.find("\"'"), std::string::npos);
}

TEST(DashboardPage, ShowsTheFiguresItWasGiven) {
  const std::string page = RenderDashboardPage(HostileFigures(), 1797724800);
  EXPECT_NE(page.find("<span id=\"runs-started\">3</span>"), std::string::npos);
  EXPECT_NE(page.find("<span id=\"runs-completed\">1</span>"), std::string::npos);
  EXPECT_NE(page.find("<span id=\"completion-rate\">33.3%</span>"), std::string::npos);
  EXPECT_NE(page.find("<tr><td class=\"count\">1</td><td class=\"count\">5</td><td class=\"count\">2</td></tr>"),
            std::string::npos);
  EXPECT_NE(page.find("<td class=\"name empty\">(empty)</td><td class=\"count\">1</td>"), std::string::npos);
  EXPECT_NE(page.find("href=\"/dashboard/logs/7/log.zip\""), std::string::npos);
  EXPECT_NE(page.find("<li class=\"entry\">installer_log.txt</li>"), std::string::npos);
  EXPECT_NE(page.find("As of 2026-12-20 00:00:00 UTC"), std::string::npos);

  DashboardFigures none;
  EXPECT_NE(RenderDashboardPage(none, 0).find("<span id=\"completion-rate\">no runs yet</span>"), std::string::npos);
}

// One bar per day and status, as tall as its count against the largest.
TEST(StatusChart, DrawsEachDaysCountsToScale) {
  const std::vector<DayCounts> days = {{"2026-12-18", {10, 5, 2, 0, 3}}, {"2026-12-19", {4, 0, 0, 4, 0}}};
  const std::string svg = RenderStatusChart(days);
  const std::regex bar(
      "<rect class=\"bar\" data-day=\"([0-9-]+)\" data-status=\"([a-z ]+)\" data-count=\"([0-9]+)\" x=\"[0-9.]+\" "
      "y=\"([0-9.]+)\" width=\"[0-9.]+\" height=\"([0-9.]+)\"");
  std::vector<std::string> seen;
  double tallest = 0, heightOfFive = 0, heightOfTen = 0;
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), bar); it != std::sregex_iterator(); ++it) {
    const std::smatch& m = *it;
    seen.push_back(m[1].str() + "/" + m[2].str() + "=" + m[3].str());
    const double height = std::stod(m[5].str());
    tallest = std::max(tallest, height);
    if (m[3] == "5") heightOfFive = height;
    if (m[3] == "10") heightOfTen = height;
    if (m[3] == "0") {
      EXPECT_EQ(height, 0.0) << m[0];
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "2026-12-18/started=10", "2026-12-18/completed=5", "2026-12-18/error occurred=2",
                      "2026-12-18/canceled=0", "2026-12-18/environment not supported=3", "2026-12-19/started=4",
                      "2026-12-19/completed=0", "2026-12-19/error occurred=0", "2026-12-19/canceled=4",
                      "2026-12-19/environment not supported=0"}));
  EXPECT_EQ(tallest, heightOfTen);
  EXPECT_NEAR(heightOfFive * 2, heightOfTen, 0.15);  // drawn to a tenth of a pixel
}

}  // namespace
}  // namespace dashboard
