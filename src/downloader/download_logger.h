// The engine's one ILogger: each message becomes a TRACE line
// "Class::Method> message" of the run's FileLogger.
#pragma once

#include "downloader/task_model.h"
#include "log/file_logger.h"

namespace debug {

class DownloadLogger : public downloader::ILogger {
 public:
  // logger: not owned, may be null (then nothing is written); outlives every
  // download that uses it.
  explicit DownloadLogger(logging::FileLogger* logger) : logger(logger) {}

  // The message is cut to its first 1023 UTF-16 code units (the original's
  // 1024-character buffer), never inside a character.
  void Log(const char* function, const char* format, ...) override STUB_PRINTF_METHOD(3, 4);

 protected:
  ~DownloadLogger() = default;

 private:
  logging::FileLogger* logger;
};

// The first 1023 UTF-16 code units of text, cut at a character boundary.
std::string CutToLogLimit(std::string text);

}  // namespace debug
