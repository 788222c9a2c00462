#include "log/file_logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "com/utf16.h"
#include "sys/file_io.h"
#include "sys/run_folder.h"
#include "sys/temp_folders.h"
#include "sys/unique_fd.h"

namespace logging {
namespace {

const char* LevelName(FileLogger::Level level) {
  switch (level) {
    case FileLogger::kTrace: return "TRACE";
    case FileLogger::kError: return "ERROR";
    case FileLogger::kWarning: return "WARNING";
    case FileLogger::kDebug: return "DEBUG";
  }
  return "";
}

std::string VFormat(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  char small[512];
  const int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return {};
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::string text(static_cast<size_t>(n), '\0');
  std::vsnprintf(text.data(), text.size() + 1, format, args);
  return text;
}

// Text mode of the original log: every line feed becomes CR LF.
void AppendWithCrLf(std::string& out, const std::string& text) {
  for (char c : text) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
}

}  // namespace

std::string MakeUtcTimestamp(std::time_t utcSeconds) {
  std::tm tm{};
  gmtime_r(&utcSeconds, &tm);
  char buffer[80];
  std::snprintf(buffer, sizeof buffer, "%4d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buffer;
}

std::string MakeUtcTimestamp() { return MakeUtcTimestamp(std::time(nullptr)); }

std::string MakeLineTimestamp(std::time_t utcSeconds, int milliseconds) {
  std::tm tm{};
  gmtime_r(&utcSeconds, &tm);
  char buffer[80];
  std::snprintf(buffer, sizeof buffer, "%4d%02d%02d %02d:%02d:%02d %3d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, milliseconds);
  return buffer;
}

bool FormatPath(std::string& out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = VFormat(format, args);
  va_end(args);
  if (com::Utf16Length(text) >= sys::kMaxPath) {
    out.clear();
    return false;
  }
  out = std::move(text);
  return true;
}

FileLogger::FileLogger() {
  const sys::Result<std::string> folder = sys::CreatePrivateFolder();
  if (!folder.ok()) return;
  logFolder_ = folder.value();
  std::string name;
  FormatPath(name, "installer_log_%s.txt", MakeUtcTimestamp().c_str());
  logPath_ = logFolder_ + name;
  fd_ = ::open(logPath_.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

FileLogger::~FileLogger() {
  CloseFile();
  // A support copy, made at the user's request before the private folder
  // goes; failures are silent like every other logging failure.
  if (const char* keep = std::getenv("STUB_KEEP_LOG"); keep && *keep && !logPath_.empty()) {
    // Plain calls rather than std::filesystem, whose locale and stream code
    // would be most of a small program that logs (src/firststage).
    if (const sys::Result<std::string> text = sys::ReadWholeFile(logPath_); text.ok()) {
      const sys::UniqueFd copy(open(keep, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
      if (copy) static_cast<void>(sys::WriteAll(copy.Get(), text.value().data(), text.value().size()));
    }
  }
  // Nowhere left to tell: the log is what is being removed.
  if (!logFolder_.empty()) static_cast<void>(sys::DeleteFolderTree(logFolder_));
}

void FileLogger::Write(Level level, const char* format, va_list args) {
  if (threshold_ < level || !HasFile()) return;
  std::string message;
  AppendWithCrLf(message, VFormat(format, args));
  base::MutexLock lock(mutex_);
  if (fd_ < 0) return;
  // The time is read under the lock so that the file's lines stay in time order.
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::string line = "[";
  line += MakeLineTimestamp(now.tv_sec, static_cast<int>(now.tv_nsec / 1000000));
  line += ' ';
  line += LevelName(level);
  line += "] ";
  line += message;
  line += "\r\n";
  // A line that cannot be written has nowhere else to go.
  static_cast<void>(sys::WriteAll(fd_, line.data(), line.size()));
}

#define STUB_LOGGER_ENTRY(method, level)         \
  void FileLogger::method(const char* format, ...) { \
    va_list args;                                \
    va_start(args, format);                      \
    Write(level, format, args);                  \
    va_end(args);                                \
  }

STUB_LOGGER_ENTRY(Trace, kTrace)
STUB_LOGGER_ENTRY(Error, kError)
STUB_LOGGER_ENTRY(Debug, kDebug)

#undef STUB_LOGGER_ENTRY

void FileLogger::CloseFile() {
  base::MutexLock lock(mutex_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool FileLogger::HasFile() const {
  base::MutexLock lock(mutex_);
  return fd_ >= 0;
}

}  // namespace logging
