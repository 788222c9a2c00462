// The run's one log file, "installer_log_<UTC start time>.txt" in a private
// temporary folder that is removed, file and all, when the logger goes away.
//
// Formats are printf formats over UTF-8 text: %s takes UTF-8, %zu a size,
// %lld a 64-bit count. Each line is "[yyyymmdd hh:mm:ss mmm LEVEL] message"
// ending in CR LF, with every "\n" inside the message written as CR LF too.
// A line is formatted whole and written with one write() under one lock, so
// lines from several threads never interleave, and it reaches the file at
// once, so the file holds every line even if the process dies.
//
// Any thread may call every method.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <ctime>
#include <string>

#include "base/thread_annotations.h"

namespace logging {

#define STUB_PRINTF_FORMAT(fmtIndex, firstArg) __attribute__((format(printf, fmtIndex, firstArg)))

class FileLogger {
 public:
  enum Level : std::int32_t { kTrace = 1, kError = 2, kWarning = 3, kDebug = 4 };

  // Never fails: without a temporary folder, or when the file cannot be
  // opened, every line is dropped.
  FileLogger();
  // Closes the file and deletes the private folder with everything in it.
  ~FileLogger();
  FileLogger(const FileLogger&) = delete;
  FileLogger& operator=(const FileLogger&) = delete;

  void Trace(const char* format, ...) STUB_PRINTF_FORMAT(2, 3);
  void Error(const char* format, ...) STUB_PRINTF_FORMAT(2, 3);
  void Debug(const char* format, ...) STUB_PRINTF_FORMAT(2, 3);
  void Write(Level level, const char* format, va_list args);

  // Closes the file early (before the log is uploaded); later lines are
  // dropped. The folder stays until destruction.
  void CloseFile();
  bool HasFile() const;

  // Set even when the open failed; empty when there is no folder.
  const std::string& logPath() const { return logPath_; }
  // With a trailing "/"; empty when making it failed.
  const std::string& logFolder() const { return logFolder_; }

 private:
  std::string logPath_;
  std::string logFolder_;
  const std::int32_t threshold_ = kDebug;
  mutable base::Mutex mutex_;
  int fd_ GUARDED_BY(mutex_) = -1;
};

// "%4d%02d%02d%02d%02d%02d" of the given UTC time, e.g. "20160831093005".
std::string MakeUtcTimestamp(std::time_t utcSeconds);
// The same for the current time.
std::string MakeUtcTimestamp();

// "%4d%02d%02d %02d:%02d:%02d %3d" of the given UTC time and milliseconds, the
// line-prefix timestamp: "20160831 09:30:05  42".
std::string MakeLineTimestamp(std::time_t utcSeconds, int milliseconds);

// printf into at most 259 characters (UTF-16 units) and a terminator, as a
// 260-character path buffer holds. When the text does not fit, `out` is
// emptied and the result is false.
bool FormatPath(std::string& out, const char* format, ...) STUB_PRINTF_FORMAT(2, 3);

}  // namespace logging
