// The run's reporter: the start and final analytics reports and, after an
// installation that ended in error, the zipped logs. One lives from early
// start-up to tear-down; the installer's script object keeps a plain pointer
// to it.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "analytics/report_transport.h"
#include "app/app_context.h"
#include "base/thread_annotations.h"
#include "log/file_logger.h"

namespace analytics {

class Analytics {
 public:
  // context and log (which may be null) are not owned and outlive the
  // reporter. host is the reporting service; empty: nothing is sent, which
  // the log says once.
  Analytics(const app::AppContext* context, logging::FileLogger* log, std::string host = std::string(ReportHost()));
  virtual ~Analytics() = default;
  Analytics(const Analytics&) = delete;
  Analytics& operator=(const Analytics&) = delete;

  // Main thread. The analytics document with the status "started", or with
  // the run's final status; true when the request went out. The final report
  // reads the error fields and the product version that workers write, so it
  // is sent once no worker runs any more.
  virtual bool SendStartReport();
  virtual bool SendFinalReport();
  // Main thread, after the window closed: every file of LogFiles() that can
  // be read, under its bare name, in "log.zip" in a fresh private folder, sent
  // with the run's token and machine identifier; the folder is removed
  // whatever happened. Nothing is sent when no file could be added.
  virtual void UploadErrorReport() EXCLUDES(mutex_);

  // Any thread: the setup runner adds its logs on the install worker while
  // the window is open, the entry point the program's log at the end.
  void AddLogFile(std::string path) EXCLUDES(mutex_);
  // The files in the order they were added.
  std::vector<std::string> LogFiles() const EXCLUDES(mutex_);

 private:
  // False, with the first refusal logged, when there is no service to send to.
  bool HasService();
  bool SendDocument(bool isStartReport);

  const app::AppContext* const context;
  logging::FileLogger* const log;
  const std::string host_;
  std::once_flag noServiceLogged_;
  mutable base::Mutex mutex_;
  std::vector<std::string> logFiles GUARDED_BY(mutex_);
};

}  // namespace analytics
