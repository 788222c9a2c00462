// What `pack` needs to know of the program it packs, read from the ELF
// file's own headers: where the program's bytes end (whatever follows is
// data appended to it, such as an earlier page set), and whether it still
// carries a symbol table or debug sections, the reason anyone would strip
// it; a strip rewrites the file from its sections and drops everything
// after them, the page set with it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace stubtool {

struct ElfImage {
  // One past the last byte that the ELF header, the program and section
  // header tables, a segment or a section with contents occupies.
  std::uint64_t end = 0;
  // The names of the sections a strip removes: the symbol table (SHT_SYMTAB)
  // and the debug sections (".debug..." and ".zdebug..."), in file order.
  std::vector<std::string> strippable;
};

// Nothing for bytes that are not a 64-bit little-endian ELF file whose
// headers, segments and sections all lie inside `file`.
std::optional<ElfImage> ReadElfImage(std::string_view file);

}  // namespace stubtool
