// The dashboard's one page, made from DashboardFigures alone: what a product
// maker asks first, in the order they ask it. Everything a report or an
// upload brought is escaped (html_text.h); the page holds no script and no
// inline style, so the Content-Security-Policy the routes send can forbid
// both.
#pragma once

#include <cstdint>
#include <string>

#include "dashboard_figures.h"

namespace dashboard {

// `now` (Unix seconds) is said at the top, so that a kept screenshot tells
// when it was taken.
std::string RenderDashboardPage(const DashboardFigures& figures, std::int64_t now);

// The page for a password that was wrong or missing, and for a service that
// could not read its figures: no figure on either.
std::string RenderMessagePage(const std::string& title, const std::string& message);

// The stylesheet the pages link to.
const std::string& DashboardStylesheet();

// Where a log archive is served for download.
std::string LogArchivePath(std::int64_t uploadId);

}  // namespace dashboard
