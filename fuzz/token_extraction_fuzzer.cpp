// Token service answers: the value taken from any bytes must be the text
// between two double quotes that follow the first "tokenizedUrl": key.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "com/utf16.h"
#include "downloader/tokenized_url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view answer(reinterpret_cast<const char*>(data), size);
  com::IsValidUtf8(answer);
  const std::string value = downloader::ExtractTokenizedUrl(answer);
  if (value.find('"') != std::string::npos) std::abort();
  constexpr std::string_view kKey = "\"tokenizedUrl\":";
  const auto key = answer.find(kKey);
  if (key == std::string_view::npos) {
    if (!value.empty()) std::abort();
    return 0;
  }
  if (value.empty()) return 0;
  // The value is quoted right after the first quote that follows the key.
  const auto open = answer.find('"', key + kKey.size());
  if (answer.substr(open, value.size() + 2) != "\"" + value + "\"") std::abort();
  return 0;
}
