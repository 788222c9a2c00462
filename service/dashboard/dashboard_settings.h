// What the service is told at start about its dashboard. The password is
// never built in and never logged: it comes from a file only its owner can
// read (the service's --dashboard-password-file), or from the environment
// variable REPORT_SERVICE_DASHBOARD_PASSWORD where a file is not at hand.
#pragma once

#include <chrono>
#include <string>

namespace dashboard {

inline constexpr char kPasswordVariable[] = "REPORT_SERVICE_DASHBOARD_PASSWORD";

struct DashboardSettings {
  // Not empty: without a password there is no dashboard.
  std::string password;
  // The release builds' debug folders (B/debug of `--target installer`),
  // where a dump's program is found by its build id; empty: dumps are read
  // without symbols.
  std::string debugFolder;
  // The debugger that reads the dumps, and how long it may take for one.
  std::string lldbProgram = "lldb";
  std::chrono::seconds dumpReadLimit{60};
};

// The password from the first line of `path` (its line break dropped). The
// file must be a regular file that neither its group nor others may read or
// write, as ssh asks of a key. False with the reason in `error`, naming the
// file but never its content.
bool ReadPasswordFile(const std::string& path, std::string& password, std::string& error);

// The password from kPasswordVariable, which is then removed from the
// environment, so that no program the service starts (lldb) inherits it.
// False when the variable is unset or empty.
bool TakePasswordFromEnvironment(std::string& password);

}  // namespace dashboard
