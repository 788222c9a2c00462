// The user's own copy of a log that the root side handed back: written by
// the user side itself, so that no root write ever lands in the user's
// folders.
#pragma once

#include <string>
#include <string_view>

namespace product {

// Writes `bytes` to `folder`/`name`, mode 0600: into a new file beside it
// first, then renamed into place, so that whatever stood at the name (a
// link among them) is replaced and never followed. False when it cannot be
// written; nothing is left behind then.
bool WriteUserLogCopy(const std::string& folder, const std::string& name, std::string_view bytes);

}  // namespace product
