/*
 * Formats each event with a UTC time stamp and writes it unbuffered to standard error, while
 * Escaped turns arbitrary bytes into quoted printable ASCII that fits in such a line.
 */
#include "service/service_log.h"

#include <time.h>
#include <unistd.h>

#include <mutex>

namespace service {

void LogLine(std::string_view level, std::string_view message) {
  static std::mutex mutex;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm utc{};
  gmtime_r(&now.tv_sec, &utc);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
  std::string line = std::string(stamp) + " " + std::string(level) + " " + std::string(message) + "\n";
  // Held across the whole loop, since one line may take several partial writes. The stamp is taken
  // before the wait, so lines can appear slightly out of time order.
  std::lock_guard lock(mutex);
  // A log that cannot be written loses the line; the service goes on.
  for (std::size_t at = 0; at < line.size();) {
    const ssize_t written = write(STDERR_FILENO, line.data() + at, line.size() - at);
    if (written <= 0) break;
    at += static_cast<std::size_t>(written);
  }
}

std::string Escaped(std::string_view text, std::size_t limit) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t k = 0; k < text.size() && k < limit; ++k) {
    const auto byte = static_cast<unsigned char>(text[k]);
    if (byte >= 0x20 && byte < 0x7F && byte != '\\' && byte != '"') {
      out += static_cast<char>(byte);
    } else {
      // A backslash in the input becomes \x5c, so \x in the output can only start an escaped byte.
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  out += '"';
  if (text.size() > limit) out += "...";
  return out;
}

}  // namespace service
