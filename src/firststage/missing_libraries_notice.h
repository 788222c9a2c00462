// The run of a first stage whose carried program would not load here: the
// person is told which libraries are missing and which packages bring them
// (standard error, and a window where the system has a means to show one),
// and the product maker learns it as the installer's reports tell any run's
// end: the start report, the final report with the status "environment not
// supported", and the run's log, which names each library and the loader's
// reason, uploaded as after an error.
//
// Main thread, before any other thread exists.
#pragma once

#include <string>
#include <vector>

#include "firststage/library_check.h"

namespace firststage {

// Everything above, in that order; returns when the window is closed and
// the reports are sent (or failed).
void TellLibrariesMissing(const std::vector<MissingLibrary>& missing, const std::string& reportingHost);

}  // namespace firststage
