// The program the first stage carries: the one entry kCarriedEntry of the
// ZIP archive appended to the first stage's own file (the release target
// appends it with stubtool pack), inflated into memory, where the library
// check reads its dynamic section and from where the copy is written.
//
// Main thread.
#pragma once

#include <optional>
#include <string>

namespace firststage {

inline constexpr char kCarriedEntry[] = "program";

// The entry's bytes from the archive at the end of the open file `fd`;
// nothing when the file holds no archive, no such entry, or when the entry
// cannot be read whole or fails its checksum.
std::optional<std::string> ReadCarriedProgram(int fd);

}  // namespace firststage
