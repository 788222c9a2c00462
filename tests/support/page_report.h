// What window-test pages hand back: "name:value" lines joined by "\n", and
// the text of a VT_BSTR argument ("?" for anything else or bad UTF-16).
#pragma once

#include <map>
#include <string>

#include "com/bstr.h"
#include "com/variant.h"

namespace testing_support {

inline std::map<std::string, std::string> ParseReport(const std::string& text) {
  std::map<std::string, std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos) out[line.substr(0, colon)] = line.substr(colon + 1);
    start = end + 1;
  }
  return out;
}

inline std::string ArgText(const com::VARIANT& v) {
  return v.vt == com::VT_BSTR ? com::BstrToUtf8(v.bstrVal).value_or("?") : "?";
}

}  // namespace testing_support
