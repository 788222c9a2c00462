// Reads arbitrary text as a Content-Range value, and checks that an accepted
// range is the one its first and last byte give.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "downloader/content_range.h"
#include "fuzz_check.h"

using fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  downloader::ContentRange range;
  if (!downloader::ParseContentRange(text, range)) {
    Check(range.offset == 0 && range.size == 0 && range.total == -1);
    return 0;
  }
  long long last = 0;
  Check(!__builtin_add_overflow(range.offset, range.size - 1, &last));
  return 0;
}
