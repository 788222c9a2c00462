// The reporting service of the program being linked: the build's
// (ReportHost()), or the one a test's copy of an entry point names with
// STUB_ENTRY_REPORT_HOST (tests/e2e's reporting programs: 127.0.0.1).
// Included by the entry points alone (src/stub/main.cpp,
// src/firststage/main.cpp), whose target sets the macro, so that each
// program has the one answer its main was compiled with.
#pragma once

#include <string>

#include "analytics/report_transport.h"

namespace analytics {

inline std::string EntryReportHost() {
#ifdef STUB_ENTRY_REPORT_HOST
  return STUB_ENTRY_REPORT_HOST;
#else
  return std::string(ReportHost());
#endif
}

}  // namespace analytics
