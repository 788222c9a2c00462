// Entry names as stored in an archive, turned into paths below the
// destination folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zip {

// Stored names longer than this are cut to it.
constexpr std::size_t kMaxEntryNameBytes = 259;

// The UTF-8 text of a stored name, cut to 259 bytes and at a NUL byte. A name
// whose UTF-8 flag is set, or that is valid UTF-8, is taken as it is (nothing
// when the flag is set but the bytes are not UTF-8); any other is read as code
// page 437, the format's default, and always converts.
std::optional<std::string> DecodeEntryName(std::string_view stored, bool utf8Flag);

// Code page 437 bytes as UTF-8.
std::string Cp437ToUtf8(std::string_view bytes);

// The components of the name's path below the destination, with "/" and "\"
// both separating and "." and ".." resolved. Nothing when the path would
// leave the destination: an absolute name, a drive letter, or ".." that climbs
// above it. An empty list names the destination itself.
std::optional<std::vector<std::string>> ContainedComponents(std::string_view name);

// True when the stored name ends with a separator: a folder entry.
bool EndsWithSeparator(std::string_view name);

}  // namespace zip
