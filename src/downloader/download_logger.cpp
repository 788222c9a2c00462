/*
 * Formats a message in two passes, one to measure and one to write, then cuts it and hands it to
 * the file logger.
 */
#include "downloader/download_logger.h"

#include <cstdarg>
#include <cstdio>

#include "com/utf16.h"

namespace debug {
namespace {

constexpr std::size_t kMaxUnits = 1023;

}  // namespace

std::string CutToLogLimit(std::string text) {
  text.resize(com::Utf16PrefixLength(text, kMaxUnits));
  return text;
}

void DownloadLogger::Log(const char* function, const char* format, ...) {
  if (logger == nullptr) return;
  va_list args;
  va_start(args, format);
  // Measuring uses up its argument list, so it gets a copy and args stays fresh for the writing
  // pass.
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string message;
  if (n > 0) {
    message.resize(static_cast<std::size_t>(n));
    std::vsnprintf(message.data(), message.size() + 1, format, args);
  }
  va_end(args);
  logger->Trace("%s> %s", function, CutToLogLimit(std::move(message)).c_str());
}

}  // namespace debug
