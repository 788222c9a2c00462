// How the key store's key paths and names become folder and file names.
//
// Key paths are written as the registry writes them, components separated by
// "\\"; empty components (a doubled, leading or trailing "\\") are skipped,
// so "Software\\\\Maker\\" names the same key as "Software\\Maker". Names are
// compared exactly: unlike the registry's, they are case-sensitive.
//
// A component or value name becomes one file name by escaping, never by
// refusing what the registry would take: every byte below 0x20, 0x7F, "/"
// and "%" is written "%XX" (upper-case hexadecimal), and so is a "." at the
// start of a name. No file name made this way is ".", "..", empty, holds a
// "/" or a NUL, or begins with "." (the store's own temporary names do). The
// registry's unnamed default value has no file name: an empty name is
// refused, and so is a name whose file name would exceed 255 bytes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sys/result.h"

namespace sys {

// The longest file name the file systems we run on accept.
constexpr std::size_t kMaxStoreFileName = 255;

// The non-empty components of a key path, in order.
std::vector<std::string> SplitKeyPath(std::string_view keyPath);

// The file name for a key component or a value name; EINVAL for an empty
// name, ENAMETOOLONG for one whose file name would be too long.
Result<std::string> EncodeKeyName(std::string_view name);

// The name that EncodeKeyName turned into `fileName`; EINVAL for a file name
// it never makes (a temporary file, one placed by hand with other escapes).
Result<std::string> DecodeKeyName(std::string_view fileName);

}  // namespace sys
