/*
 * Draws grouped bars as SVG text, with a group for each day and a bar in it for each status. The
 * largest count is found first, because it sets the scale's step and top line, and the bars'
 * heights follow from that top. Text taken from a day passes through HtmlEscape before it enters
 * the markup.
 */
#include "status_chart.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "html_text.h"

namespace dashboard {
namespace {

constexpr int kWidth = 960, kHeight = 300;
constexpr int kLeft = 48, kRight = 8, kTop = 12, kBottom = 44;

// A round step for the scale's lines: 1, 2 or 5 times a power of ten.
std::int64_t ScaleStep(std::int64_t largest) {
  // Takes the first step that goes into largest fewer than five whole times, so the scale has at
  // most five steps above zero. For 37, the steps 1, 2 and 5 give 37, 18 and 7, and 10 gives 3 and
  // is taken.
  std::int64_t step = 1;
  for (;;) {
    for (const std::int64_t factor : {1, 2, 5})
      if (largest / (step * factor) < 5) return step * factor;
    step *= 10;
  }
}

// Coordinates to a tenth of a pixel: enough for any screen, short to send.
std::string At(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

}  // namespace

const char* StatusColour(std::size_t index) {
  static constexpr std::array<const char*, 5> kColours = {"#7a8ca3", "#2e9b57", "#d0453a", "#e0a030", "#8a5cc2"};
  // The remainder keeps any index inside the table; colours repeat from the sixth on.
  return kColours[index % kColours.size()];
}

std::string RenderStatusChart(const std::vector<DayCounts>& days) {
  std::int64_t largest = 0;
  for (const DayCounts& day : days)
    for (const std::int64_t count : day.byStatus) largest = std::max(largest, count);
  // A largest count of 0 is raised to 1, since y divides by top.
  const std::int64_t step = ScaleStep(std::max<std::int64_t>(largest, 1));
  // Rounded up to a whole number of steps: 37 with a step of 10 gives 40, so no bar rises above
  // the top line.
  const std::int64_t top = (std::max<std::int64_t>(largest, 1) + step - 1) / step * step;
  const double plotHeight = kHeight - kTop - kBottom;
  const double slot = days.empty() ? 0 : double(kWidth - kLeft - kRight) / double(days.size());
  // The bars share 80 percent of a slot, with a tenth left free at each side: 8 days give slots of
  // 113 and 90.4 for the bars.
  const double barWidth = slot * 0.8 / double(kStatuses.size());
  // SVG's y grows downwards: a count of 0 lands at 256, the plot's bottom, and top lands at 12.
  const auto y = [&](std::int64_t count) { return kTop + plotHeight - plotHeight * double(count) / double(top); };

  std::string svg = "<svg class=\"chart\" xmlns=\"http://www.w3.org/2000/svg\" role=\"img\" viewBox=\"0 0 " +
                    std::to_string(kWidth) + " " + std::to_string(kHeight) +
                    "\" aria-label=\"Runs per day by status\">";
  for (std::int64_t line = 0; line <= top; line += step) {
    const std::string at = At(y(line));
    svg += "<line x1=\"" + std::to_string(kLeft) + "\" x2=\"" + std::to_string(kWidth - kRight) + "\" y1=\"" + at +
           "\" y2=\"" + at + "\" stroke=\"#dde2e8\"/>";
    svg += "<text x=\"" + std::to_string(kLeft - 6) + "\" y=\"" + at +
           "\" text-anchor=\"end\" dominant-baseline=\"middle\" font-size=\"11\" fill=\"#556\">" +
           std::to_string(line) + "</text>";
  }
  for (std::size_t d = 0; d < days.size(); ++d) {
    // The day must hold at least 5 characters, since substr(5) throws on a shorter one;
    // "2024-03-09" is labelled "03-09".
    const DayCounts& day = days[d];
    const std::string dayText = HtmlEscape(day.day);
    const double slotLeft = kLeft + slot * double(d) + slot * 0.1;
    for (std::size_t s = 0; s < kStatuses.size(); ++s) {
      const std::int64_t count = day.byStatus[s];
      const double barTop = y(count);
      svg += "<rect class=\"bar\" data-day=\"" + dayText + "\" data-status=\"" + kStatuses[s] + "\" data-count=\"" +
             std::to_string(count) + "\" x=\"" + At(slotLeft + barWidth * double(s)) + "\" y=\"" +
             At(barTop) + "\" width=\"" + At(barWidth) + "\" height=\"" +
             At(kTop + plotHeight - barTop) + "\" fill=\"" + StatusColour(s) + "\"><title>" + dayText +
             ", " + kStatuses[s] + ": " + std::to_string(count) + "</title></rect>";
    }
    // Month and day only: the year is in the table below.
    svg += "<text x=\"" + At(slotLeft + slot * 0.4) + "\" y=\"" + std::to_string(kHeight - kBottom + 16) +
           "\" text-anchor=\"middle\" font-size=\"11\" fill=\"#556\">" + HtmlEscape(day.day.substr(5)) + "</text>";
  }
  svg += "</svg>";
  return svg;
}

}  // namespace dashboard
