// The dashboard's routes on the service's HTTP server:
//
//   GET /dashboard                        the page (dashboard_page.h)
//   GET /dashboard/style.css              its stylesheet
//   GET /dashboard/logs/ID/log.zip        an uploaded error log, for download
//
// every one behind the password (password_gate.h), every answer with a
// Content-Security-Policy that allows nothing from elsewhere and no inline
// script or style, and none of them kept by a cache.
#pragma once

#include <httplib.h>

#include "dashboard_settings.h"
#include "service/database.h"

namespace dashboard {

// Adds the routes; `database` must outlive the server. False, with no route
// added, when the settings hold no password.
bool AddDashboardRoutes(httplib::Server& server, service::Database& database, const DashboardSettings& settings);

// The policy every dashboard answer carries.
inline constexpr char kContentSecurityPolicy[] =
    "default-src 'none'; style-src 'self'; img-src 'self'; script-src 'self'; base-uri 'none'; "
    "form-action 'none'; frame-ancestors 'none'";

}  // namespace dashboard
