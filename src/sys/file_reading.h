// Reading a small system file (sysfs attributes, identity files) whole.
#pragma once

#include <optional>
#include <string>

namespace sys {

// The file's whole content, or nothing when it cannot be opened or read.
std::optional<std::string> ReadWholeFile(const std::string& path);

}  // namespace sys
