// The libraries a program asks the dynamic loader for: the DT_NEEDED
// entries of its dynamic section, read from the file's program headers as
// the loader reads them (the section headers, which a strip may drop, are
// not needed). The first stage reads them from the program it carries, so
// that the list it checks is always the one the loader would refuse.
//
// Any thread; no state.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace firststage {

// The sonames in the order the dynamic section lists them; an empty list
// for a program linked statically (no PT_DYNAMIC). Nothing when `file` is no
// 64-bit little-endian ELF file, or when a header, the dynamic section or
// a name lies outside it or outside its string table.
std::optional<std::vector<std::string>> ReadNeededLibraries(std::string_view file);

}  // namespace firststage
