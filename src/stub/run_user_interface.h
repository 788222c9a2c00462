// The UI step of a run, between assembly and tear-down: the start report,
// the window on the page set's "Load.html" until it closes, the final
// report, and after a run that ended in error (status 2) the log's upload.
//
// Main thread only.
#pragma once

namespace app {
class AppContext;
class UiPackage;
}  // namespace app
namespace analytics {
class Analytics;
}
namespace installer {
class HtmlExternal;
}
namespace logging {
class FileLogger;
}

namespace stub {

// The page the window starts with, in the page set's folder.
inline constexpr char kFirstPage[] = "Load.html";

// Returns with every worker of the script object joined (the final report
// reads what they wrote), and, when the run ended in error, with the log
// closed: later lines are dropped.
void RunUserInterface(const app::UiPackage& package, installer::HtmlExternal* scriptObject,
                      app::AppContext& context, analytics::Analytics& analytics, logging::FileLogger& log);

}  // namespace stub
