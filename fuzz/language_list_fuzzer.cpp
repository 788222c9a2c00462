// The "LANG" scan over arbitrary parameter-file text: every code it returns
// is UTF-8 and holds neither a quote nor the bracket that ends the scan.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/ui_package.h"
#include "com/utf16.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const std::string& code : app::ParseLanguageList(text)) {
    if (!com::IsValidUtf8(code) || code.find('"') != std::string::npos || code.find(']') != std::string::npos)
      std::abort();
    if (text.find(code) == std::string_view::npos) std::abort();
  }
  return 0;
}
