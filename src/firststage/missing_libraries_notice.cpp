#include "firststage/missing_libraries_notice.h"

#include <cstdio>

#include "analytics/analytics.h"
#include "app/app_context.h"
#include "app/context_log.h"
#include "firststage/message_window.h"
#include "firststage/missing_libraries_text.h"
#include "log/file_logger.h"
#include "pagecodes/final_status.h"
#include "product/product_names.h"

namespace firststage {

void TellLibrariesMissing(const std::vector<MissingLibrary>& missing, const std::string& reportingHost) {
  logging::FileLogger log;
  app::AppContext context(product::kProProductId, app::kDlmVersion);
  analytics::Analytics analytics(&context, &log, reportingHost);
  const MissingLibrariesText text = MissingLibrariesTextFor(missing, context.language);
  std::fprintf(stderr, "stub: %s\n", text.message.c_str());

  // The run's context as the program's own log begins, by which the
  // service's records of this run are found.
  app::LogRunContext(log, context);
  for (const MissingLibrary& library : missing)
    log.Error("Missing library %s: %s", library.soname.c_str(), library.reason.c_str());
  // The run is reported as any run is: started, then how it ended, so that
  // the service counts it among the starts it lost.
  analytics.SendStartReport();
  const std::string shownBy = ShowMessageWindow(text.title, text.message, log.logFolder());
  if (shownBy.empty())
    log.Error("The installer cannot run here: libraries are missing; no window to say so in, said on standard error.");
  else
    log.Error("The installer cannot run here: libraries are missing; the user was told so in a window of %s.",
              shownBy.c_str());

  context.status = pagecodes::FinalStatus::kEnvironmentNotMet;
  analytics.SendFinalReport();
  log.CloseFile();
  analytics.AddLogFile(log.logPath());
  analytics.UploadErrorReport();
}

}  // namespace firststage
