/*
 * Walks an ELF file held in memory from its header through the program headers to the section
 * headers, raising one running end offset past everything it meets. A range is checked against the
 * file size before it is read or counted, and the first that does not fit ends the walk with no
 * result. Section names come from the string table, which is therefore located before the loop
 * that collects the strippable ones.
 */
#include "stubtool/elf_image.h"

#include <elf.h>

#include <algorithm>
#include <cstring>

namespace stubtool {
namespace {

// Whether [offset, offset + count * size) lies inside a file of `fileSize`
// bytes, without overflowing on hostile values.
bool Fits(std::uint64_t fileSize, std::uint64_t offset, std::uint64_t count, std::uint64_t size) {
  if (offset > fileSize) return false;
  // Dividing keeps count * size from wrapping. With 100 bytes, offset 40 and size 24, 60 / 24
  // gives 2, so a count of 3 is refused.
  if (size != 0 && count > (fileSize - offset) / size) return false;
  return true;
}

// Copies the bytes out because the offset may not be aligned for T. It checks no bounds, so
// callers must have checked the range first.
template <typename T>
T ReadAt(std::string_view file, std::uint64_t offset) {
  T value;
  std::memcpy(&value, file.data() + offset, sizeof value);
  return value;
}

bool IsStrippable(const Elf64_Shdr& section, std::string_view name) {
  return section.sh_type == SHT_SYMTAB || name.starts_with(".debug") || name.starts_with(".zdebug");
}

}  // namespace

std::optional<ElfImage> ReadElfImage(std::string_view file) {
  const std::uint64_t size = file.size();
  if (size < sizeof(Elf64_Ehdr) || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0) return std::nullopt;
  const auto header = ReadAt<Elf64_Ehdr>(file, 0);
  if (header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB) return std::nullopt;
  ElfImage image;
  image.end = sizeof(Elf64_Ehdr);

  if (header.e_phnum != 0) {
    if (header.e_phentsize < sizeof(Elf64_Phdr) || !Fits(size, header.e_phoff, header.e_phnum, header.e_phentsize))
      return std::nullopt;
    image.end = std::max<std::uint64_t>(image.end, header.e_phoff + std::uint64_t{header.e_phnum} * header.e_phentsize);
    for (unsigned k = 0; k < header.e_phnum; ++k) {
      const auto segment = ReadAt<Elf64_Phdr>(file, header.e_phoff + std::uint64_t{k} * header.e_phentsize);
      if (!Fits(size, segment.p_offset, 1, segment.p_filesz)) return std::nullopt;
      image.end = std::max(image.end, segment.p_offset + segment.p_filesz);
    }
  }

  if (header.e_shoff == 0) return image;
  // Only the first header is checked here, since it may be needed to learn the real count; the
  // whole table is checked once that is known.
  if (header.e_shentsize < sizeof(Elf64_Shdr) || !Fits(size, header.e_shoff, 1, header.e_shentsize))
    return std::nullopt;
  // With 0xff00 sections or more, the counts stand in the first section's header.
  const auto first = ReadAt<Elf64_Shdr>(file, header.e_shoff);
  const std::uint64_t count = header.e_shnum != 0 ? header.e_shnum : first.sh_size;
  const std::uint64_t namesIndex = header.e_shstrndx != SHN_XINDEX ? header.e_shstrndx : first.sh_link;
  if (count == 0 || !Fits(size, header.e_shoff, count, header.e_shentsize)) return std::nullopt;
  image.end = std::max(image.end, header.e_shoff + count * header.e_shentsize);
  auto sectionAt = [&](std::uint64_t index) {
    return ReadAt<Elf64_Shdr>(file, header.e_shoff + index * header.e_shentsize);
  };

  std::string_view names;
  if (namesIndex != SHN_UNDEF) {
    if (namesIndex >= count) return std::nullopt;
    const auto table = sectionAt(namesIndex);
    if (table.sh_type == SHT_NOBITS || !Fits(size, table.sh_offset, 1, table.sh_size)) return std::nullopt;
    names = file.substr(table.sh_offset, table.sh_size);
  }
  for (std::uint64_t k = 0; k < count; ++k) {
    const auto section = sectionAt(k);
    // A section without contents, such as .bss, takes no file bytes, so its size may run past the
    // file and must not move the end.
    if (section.sh_type != SHT_NOBITS) {
      if (!Fits(size, section.sh_offset, 1, section.sh_size)) return std::nullopt;
      image.end = std::max(image.end, section.sh_offset + section.sh_size);
    }
    std::string_view name;
    // A name offset outside the table leaves the name empty; a symbol table is still recognised by
    // its type.
    if (section.sh_name < names.size()) {
      name = names.substr(section.sh_name);
      name = name.substr(0, name.find('\0'));
    }
    if (IsStrippable(section, name)) image.strippable.emplace_back(name);
  }
  return image;
}

}  // namespace stubtool
