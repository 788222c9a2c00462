// What a person reads when libraries the installer needs are missing: each
// missing library by its file name and, where the program knows it, the
// package that brings it on Debian/Ubuntu, Fedora and Arch, in the user's
// language where the program has it (German, Japanese), else in English.
//
// Any thread; no state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "firststage/library_check.h"

namespace firststage {

struct MissingLibrariesText {
  std::string title;
  std::string message;
};

// For the language table's row `userLanguage` (any value: one without a
// translation, or outside the table, reads English).
MissingLibrariesText MissingLibrariesTextFor(const std::vector<MissingLibrary>& missing, std::int32_t userLanguage);

}  // namespace firststage
