// The Content-Range value of a 206 response, read with the scanf pattern
// "bytes %lld-%lld/%lld". Outside input: fuzzed.
#pragma once

#include <cstdint>
#include <string>

namespace downloader {

struct ContentRange {
  std::int64_t offset = 0;
  std::int64_t size = 0;  // last - first + 1
  std::int64_t total = -1;
};

// False when the pattern yields other than three numbers, or when the range
// length does not fit in 64 bits; range is then left alone.
bool ParseContentRange(const std::string& text, ContentRange& range);

}  // namespace downloader
