#include "firststage/needed_libraries.h"

#include <elf.h>

#include <cstdint>
#include <cstring>

namespace firststage {
namespace {

// A record of type T at `offset`, copied out (the file's bytes need not be
// aligned), when the whole record lies inside the file.
template <typename T>
bool ReadAt(std::string_view file, std::uint64_t offset, T& out) {
  if (offset > file.size() || file.size() - offset < sizeof(T)) return false;
  std::memcpy(&out, file.data() + offset, sizeof(T));
  return true;
}

// Where in the file the loader would find address `address`: inside a
// PT_LOAD segment's bytes that the file holds.
std::optional<std::uint64_t> FileOffsetOf(const std::vector<Elf64_Phdr>& loads, std::uint64_t address) {
  for (const Elf64_Phdr& load : loads) {
    if (address >= load.p_vaddr && address - load.p_vaddr < load.p_filesz) return load.p_offset + (address - load.p_vaddr);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<std::string>> ReadNeededLibraries(std::string_view file) {
  Elf64_Ehdr header;
  if (!ReadAt(file, 0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
      header.e_phentsize != sizeof(Elf64_Phdr))
    return std::nullopt;

  std::vector<Elf64_Phdr> loads;
  std::optional<Elf64_Phdr> dynamic;
  for (std::uint64_t k = 0; k < header.e_phnum; ++k) {
    Elf64_Phdr segment;
    if (header.e_phoff > file.size() || !ReadAt(file, header.e_phoff + k * sizeof(Elf64_Phdr), segment))
      return std::nullopt;
    if (segment.p_type == PT_LOAD) loads.push_back(segment);
    if (segment.p_type == PT_DYNAMIC) dynamic = segment;
  }
  if (!dynamic) return std::vector<std::string>{};
  if (dynamic->p_offset > file.size() || file.size() - dynamic->p_offset < dynamic->p_filesz) return std::nullopt;

  std::vector<std::uint64_t> nameOffsets;
  std::optional<std::uint64_t> tableAddress;
  std::uint64_t tableSize = 0;
  for (std::uint64_t at = 0; at + sizeof(Elf64_Dyn) <= dynamic->p_filesz; at += sizeof(Elf64_Dyn)) {
    Elf64_Dyn entry;
    if (!ReadAt(file, dynamic->p_offset + at, entry)) return std::nullopt;
    if (entry.d_tag == DT_NULL) break;
    if (entry.d_tag == DT_NEEDED) nameOffsets.push_back(entry.d_un.d_val);
    if (entry.d_tag == DT_STRTAB) tableAddress = entry.d_un.d_ptr;
    if (entry.d_tag == DT_STRSZ) tableSize = entry.d_un.d_val;
  }
  if (nameOffsets.empty()) return std::vector<std::string>{};
  if (!tableAddress) return std::nullopt;
  const std::optional<std::uint64_t> tableOffset = FileOffsetOf(loads, *tableAddress);
  if (!tableOffset || *tableOffset > file.size() || file.size() - *tableOffset < tableSize) return std::nullopt;
  const std::string_view table = file.substr(*tableOffset, tableSize);

  std::vector<std::string> names;
  for (const std::uint64_t offset : nameOffsets) {
    if (offset >= table.size()) return std::nullopt;
    const std::size_t end = table.find('\0', offset);
    // A name that runs to the table's end without its terminator is not one
    // the loader could have read either.
    if (end == std::string_view::npos || end == offset) return std::nullopt;
    names.emplace_back(table.substr(offset, end - offset));
  }
  return names;
}

}  // namespace firststage
