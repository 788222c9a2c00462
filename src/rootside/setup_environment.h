// What of the user's environment reaches root: the display and its
// authority file, which setup needs for its window, and the locale names
// that pkexec itself keeps and checks. Nothing else crosses.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace rootside {

// pkexec's rule for the values it keeps: no "%", no "..", and no "/" except
// in XAUTHORITY. A value it would call suspicious makes pkexec refuse the
// whole run, so the user side drops such values rather than pass them.
bool IsAcceptedEnvironmentValue(std::string_view name, std::string_view value);

// True for the locale names pkexec keeps (LANG, LANGUAGE, LINGUAS and the
// LC_ names it lists).
bool IsPassedLocaleName(std::string_view name);

// The environment pkexec (or, for a root user, the root side directly) is
// started with: the locale entries of `entries` (NAME=VALUE) whose values
// pkexec accepts.
std::vector<std::string> ElevationEnvironment(const std::vector<std::string>& entries);

// Setup's environment: from the root side's own `entries` (pkexec's, or the
// elevation environment above) the identity pkexec set (PATH, HOME, USER,
// LOGNAME, PKEXEC_UID) and the accepted locale entries, then DISPLAY and
// XAUTHORITY as given (each only when not empty).
std::vector<std::string> SetupEnvironment(const std::vector<std::string>& entries, const std::string& display,
                                          const std::string& xauthority);

}  // namespace rootside
