// The dashboard's part of report-service's command line, taken out of argv
// before the service reads the rest, so that each part knows only its own
// options:
//
//   --dashboard-password-file FILE   the password (dashboard_settings.h)
//   --debug-folder DIR               a release build's debug folder
//   --dump-read-limit SECONDS        how long lldb may take for one dump
//
// The password may come from REPORT_SERVICE_DASHBOARD_PASSWORD instead.
#pragma once

#include <string>
#include <vector>

#include "dashboard_settings.h"

namespace dashboard {

struct DashboardOptions {
  DashboardSettings settings;
  // False: no password was given, and there is no dashboard (the dumps are
  // read all the same).
  bool enabled = false;
  // Where the password came from, for the start-up line (never the password).
  std::string passwordSource;
};

// Main thread, before other threads start (it may change the environment).
// Removes the options it knows from argv (argc shrinks to match) and reads
// the password. False with `error` a sentence for the person starting the
// service.
bool TakeDashboardOptions(int& argc, char** argv, DashboardOptions& options, std::string& error);

// The options' lines for the service's --help.
const char* DashboardUsage();

}  // namespace dashboard
