/*
 * Reads a byte range and turns its two ends into an offset and a length, with arithmetic checked
 * for overflow.
 */
#include "downloader/content_range.h"

#include <cstdio>

namespace downloader {

bool ParseContentRange(const std::string& text, ContentRange& range) {
  long long first = 0, last = 0, total = 0;
  if (std::sscanf(text.c_str(), "bytes %lld-%lld/%lld", &first, &last, &total) != 3) return false;
  long long size = 0;
  // Both ends are inclusive: 0-99 gives 99 + 1 = 100 bytes.
  if (__builtin_sub_overflow(last, first, &size) || __builtin_add_overflow(size, 1, &size)) return false;
  range = ContentRange{first, size, total};
  return true;
}

}  // namespace downloader
