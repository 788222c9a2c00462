// What a person hears from an installer whose page set is gone (a copy
// stripped after packing, a download cut short): that it is damaged and
// must be downloaded again, instead of a run that ends without a word.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string_view>

namespace logging {
class FileLogger;
}

namespace stub {

struct MissingPagesText {
  std::string_view title;
  std::string_view message;
};

// In the language of the language table's row `userLanguage` where the
// program has one (Japanese, German), else in English.
MissingPagesText MissingPagesTextFor(std::int32_t userLanguage);

// Writes the message to standard error and, where a display can be opened,
// shows it in a message box until the user closes it.
void TellPagesMissing(std::int32_t userLanguage, logging::FileLogger& log);

}  // namespace stub
