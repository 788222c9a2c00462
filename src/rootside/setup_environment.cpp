/*
 * Filters lists of NAME=VALUE entries down to what may be handed on towards setup. Both list
 * functions split each entry, look its name up in a fixed table and copy the entry whole when it
 * passes, in the order given. Entries that fail are left out without an error.
 */
#include "rootside/setup_environment.h"

#include <algorithm>
#include <array>

namespace rootside {
namespace {

// pkexec's own list of the locale variables it keeps.
constexpr std::array<std::string_view, 10> kLocaleNames = {
    "LANG",        "LINGUAS",     "LANGUAGE", "LC_COLLATE", "LC_CTYPE",
    "LC_MESSAGES", "LC_MONETARY", "LC_NUMERIC", "LC_TIME",  "LC_ALL"};
// What pkexec sets for the program it starts.
constexpr std::array<std::string_view, 5> kIdentityNames = {"PATH", "HOME", "USER", "LOGNAME", "PKEXEC_UID"};

// The views point into `entry` and must not outlive it. The first "=" divides, so "LC_ALL=a=b"
// gives the value "a=b"; an entry with no "=" or an empty name is refused.
bool Split(const std::string& entry, std::string_view& name, std::string_view& value) {
  const std::size_t eq = entry.find('=');
  if (eq == std::string::npos || eq == 0) return false;
  name = std::string_view(entry).substr(0, eq);
  value = std::string_view(entry).substr(eq + 1);
  return true;
}

}  // namespace

bool IsAcceptedEnvironmentValue(std::string_view name, std::string_view value) {
  if (value.find('%') != std::string_view::npos || value.find("..") != std::string_view::npos) return false;
  // "de_DE.UTF-8" passes for LANG, while "/x" passes only for XAUTHORITY.
  return name == "XAUTHORITY" || value.find('/') == std::string_view::npos;
}

bool IsPassedLocaleName(std::string_view name) {
  return std::find(kLocaleNames.begin(), kLocaleNames.end(), name) != kLocaleNames.end();
}

std::vector<std::string> ElevationEnvironment(const std::vector<std::string>& entries) {
  std::vector<std::string> kept;
  for (const auto& entry : entries) {
    std::string_view name, value;
    if (Split(entry, name, value) && IsPassedLocaleName(name) && IsAcceptedEnvironmentValue(name, value))
      kept.push_back(entry);
  }
  return kept;
}

std::vector<std::string> SetupEnvironment(const std::vector<std::string>& entries, const std::string& display,
                                          const std::string& xauthority) {
  std::vector<std::string> kept;
  for (const auto& entry : entries) {
    std::string_view name, value;
    if (!Split(entry, name, value)) continue;
    const bool identity = std::find(kIdentityNames.begin(), kIdentityNames.end(), name) != kIdentityNames.end();
    // Identity values skip the value check, which would drop a PATH or HOME for its "/".
    if (identity || (IsPassedLocaleName(name) && IsAcceptedEnvironmentValue(name, value))) kept.push_back(entry);
  }
  // DISPLAY and XAUTHORITY are in neither table, so copies in `entries` never get through and
  // these are the only ones.
  if (!display.empty()) kept.push_back("DISPLAY=" + display);
  if (!xauthority.empty()) kept.push_back("XAUTHORITY=" + xauthority);
  return kept;
}

}  // namespace rootside
