#include "downloader/download_logger.h"

#include <cstdarg>
#include <cstdio>

namespace debug {
namespace {

constexpr std::size_t kMaxUnits = 1023;

// Length in bytes of the UTF-8 sequence that starts with lead, and the UTF-16
// units it stands for; a stray byte counts as one of each.
std::pair<std::size_t, std::size_t> SequenceOf(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF4) return {4, 2};
  if (lead >= 0xE0) return {3, 1};
  if (lead >= 0xC2 && lead < 0xE0) return {2, 1};
  return {1, 1};
}

}  // namespace

std::string CutToLogLimit(std::string text) {
  std::size_t units = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    auto [bytes, width] = SequenceOf(static_cast<unsigned char>(text[at]));
    if (at + bytes > text.size()) bytes = text.size() - at;
    if (units + width > kMaxUnits) {
      text.resize(at);
      break;
    }
    units += width;
    at += bytes;
  }
  return text;
}

void DownloadLogger::Log(const char* function, const char* format, ...) {
  if (logger == nullptr) return;
  va_list args;
  va_start(args, format);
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
