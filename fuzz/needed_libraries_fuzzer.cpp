// Reads arbitrary bytes as the program the first stage carries, and checks
// what the library check relies on for whatever is accepted: every name is
// a non-empty C string (dlopen is given it as one), and appending to the
// file leaves the reading unchanged (the list comes from the headers, not
// from where the file ends).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "firststage/needed_libraries.h"
#include "fuzz_check.h"

using fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view file(reinterpret_cast<const char*>(data), size);
  const auto names = firststage::ReadNeededLibraries(file);
  if (!names) return 0;
  for (const std::string& name : *names) Check(!name.empty() && name.find('\0') == std::string::npos);
  const auto grown = firststage::ReadNeededLibraries(std::string(file) + "PK\x05\x06 appended");
  Check(grown && *grown == *names);
  return 0;
}
