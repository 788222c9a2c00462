#include "product/run_guid.h"

#include <cctype>

#include "env/environment_facts.h"

namespace product {

std::string RunGuidFrom(const std::string& newGuid) {
  // NewGuidString's answer without randomness has no hexadecimal digit in
  // it; anything but a well-formed GUID counts as a failure to make one.
  if (newGuid.size() != 36) return kFallbackRunGuid;
  std::string guid = newGuid;
  for (std::size_t k = 0; k < guid.size(); ++k) {
    const bool dash = k == 8 || k == 13 || k == 18 || k == 23;
    const unsigned char c = static_cast<unsigned char>(guid[k]);
    if (dash ? c != '-' : !std::isxdigit(c)) return kFallbackRunGuid;
    guid[k] = static_cast<char>(std::tolower(c));
  }
  return guid;
}

std::string MakeRunGuid() { return RunGuidFrom(env::NewGuidString()); }

}  // namespace product
