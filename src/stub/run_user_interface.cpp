#include "stub/run_user_interface.h"

#include <cstdio>

#include "analytics/analytics.h"
#include "app/app_context.h"
#include "app/ui_package.h"
#include "com/apartment.h"
#include "htmlui/host_window.h"
#include "installer/html_external.h"
#include "log/file_logger.h"
#include "pagecodes/final_status.h"
#include "stub/missing_pages_notice.h"

namespace stub {

using pagecodes::FinalStatus;

void RunUserInterface(const app::UiPackage& package, installer::HtmlExternal* scriptObject,
                      app::AppContext& context, analytics::Analytics& analytics, logging::FileLogger& log) {
  analytics.SendStartReport();
  if (package.unpacked()) {
    com::CoInitializeEx(nullptr, com::COINIT_APARTMENTTHREADED);
    const std::string page = package.folder() + kFirstPage;
    // Without a display there is no window: the run ends as one whose page
    // never set a status, and says why, also to whoever started it.
    if (!htmlui::RegisterHostWindowClass() || !htmlui::RunHostWindow(page.c_str(), scriptObject)) {
      log.Error("The installer window could not be shown (no display to show it on?).");
      std::fputs("stub: the installer window could not be shown (no display to show it on?)\n", stderr);
    }
    // Leaving the apartment first makes every call a worker still makes into
    // the page fail at once, so that the workers can end; only then are they
    // waited for.
    com::CoUninitialize();
    scriptObject->WaitForWorkers();
  } else {
    // Nothing to show: the user hears that the copy is damaged rather than
    // seeing nothing at all, and the run ends in error.
    TellPagesMissing(context.language, log);
    context.status = FinalStatus::kError;
  }
  analytics.SendFinalReport();
  if (context.status != FinalStatus::kError) return;
  // No worker runs any more: the properties are read without the object's lock.
  for (const auto& [name, value] : context.properties) log.Debug("Property %s: %s\n", name.c_str(), value.c_str());
  log.CloseFile();
  analytics.AddLogFile(log.logPath());
  analytics.UploadErrorReport();
}

}  // namespace stub
