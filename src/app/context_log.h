// What the run was started with and what it found, as the support log's
// first lines: the command line, each argument, the user's file and folder,
// and every field of the run's context. The program logs them before
// anything its pages do; the first stage, when it cannot run the program,
// the same, so that the service's records of that run can be told apart.
//
// Main thread, after SetProcessArguments.
#pragma once

#include "app/app_context.h"
#include "log/file_logger.h"

namespace app {

void LogRunContext(logging::FileLogger& log, const AppContext& context);

}  // namespace app
