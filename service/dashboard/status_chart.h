// The chart of runs per day by status: an SVG drawn here, on the server, so
// that the page needs no script and no outside library to show it.
#pragma once

#include <string>
#include <vector>

#include "dashboard_figures.h"

namespace dashboard {

// The colour the chart and its legend give status `index` of kStatuses.
const char* StatusColour(std::size_t index);

// An <svg> element: for each day a group of bars side by side, one per
// status, each bar carrying data-day, data-status and data-count and a
// <title> a pointer shows. Days' labels under the bars, a scale at the left.
std::string RenderStatusChart(const std::vector<DayCounts>& days);

}  // namespace dashboard
