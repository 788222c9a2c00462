/*
 * Tests how the names of needed libraries are read from the bytes of an ELF file. Most cases build
 * a minimal program in parts, change one part and have Bytes() lay out the image that
 * ReadNeededLibraries gets. A readable file gives its names in order, or an empty list if it needs
 * none, while a damaged or foreign one gives nullopt. One case uses the running test program
 * instead and takes readelf's answer as the expected one.
 */
#include "firststage/needed_libraries.h"

#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>

#include "support/run_command.h"
#include "support/scratch_folder.h"

namespace firststage {
namespace {

// DT_STRTAB holds a memory address, not a file offset, so a reader has to translate it through the
// PT_LOAD segment. With a base other than zero, mixing up the two cannot go unnoticed.
constexpr std::uint64_t kLoadAddress = 0x400000;

// The parts of a small ELF file that the cases change: one PT_LOAD over
// the whole file, one PT_DYNAMIC, the dynamic entries and the string table.
struct ElfParts {
  // The zero initialisation matters for the two program headers: a p_filesz of 0 tells Bytes() to
  // fill that header in.
  Elf64_Ehdr header{};
  Elf64_Phdr load{};
  Elf64_Phdr dynamic{};
  std::vector<Elf64_Dyn> entries;
  std::string strings;
};

// A program that needs `names`, in its parts; Bytes() lays them out.
ElfParts ProgramNeeding(const std::vector<std::string>& names) {
  ElfParts parts;
  std::memcpy(parts.header.e_ident, ELFMAG, SELFMAG);
  parts.header.e_ident[EI_CLASS] = ELFCLASS64;
  parts.header.e_ident[EI_DATA] = ELFDATA2LSB;
  parts.header.e_phoff = sizeof(Elf64_Ehdr);
  parts.header.e_phentsize = sizeof(Elf64_Phdr);
  parts.header.e_phnum = 2;
  // Offset 0 of an ELF string table is the empty string, so the first name starts at 1. After
  // "libgtk-3.so.0", 13 characters and its terminator, the next name starts at 15.
  parts.strings.push_back('\0');
  for (const std::string& name : names) {
    parts.entries.push_back({DT_NEEDED, {parts.strings.size()}});
    // Adding the character, not a string literal, really appends the zero byte, so it counts in
    // strings.size() and in the offset of the next name.
    parts.strings += name + '\0';
  }
  parts.load.p_type = PT_LOAD;
  parts.dynamic.p_type = PT_DYNAMIC;
  return parts;
}

// Lays out the file header, two program headers, the dynamic entries and the strings, in that
// order. The parts come by value, so filling in the headers leaves the caller's copy alone. A
// segment header that a case has already set, with a p_filesz other than 0, is written as it is.
std::string Bytes(ElfParts parts, bool withTable = true) {
  const std::uint64_t dynamicOffset = sizeof(Elf64_Ehdr) + 2 * sizeof(Elf64_Phdr);
  std::vector<Elf64_Dyn> entries = parts.entries;
  // Three more entries are reserved for DT_STRTAB, DT_STRSZ and DT_NULL. With one name the strings
  // start at 176 + 4 * 16 = 240.
  const std::uint64_t stringsOffset = dynamicOffset + (entries.size() + 3) * sizeof(Elf64_Dyn);
  if (withTable) {
    entries.push_back({DT_STRTAB, {kLoadAddress + stringsOffset}});
    entries.push_back({DT_STRSZ, {parts.strings.size()}});
  }
  entries.push_back({DT_NULL, {0}});
  const std::uint64_t size = stringsOffset + parts.strings.size();
  if (parts.load.p_filesz == 0) parts.load = {PT_LOAD, PF_R, 0, kLoadAddress, kLoadAddress, size, size, 0x1000};
  if (parts.dynamic.p_filesz == 0) {
    const std::uint64_t dynamicSize = entries.size() * sizeof(Elf64_Dyn);
    parts.dynamic = {PT_DYNAMIC, PF_R, dynamicOffset, kLoadAddress + dynamicOffset, 0, dynamicSize, dynamicSize, 8};
  }
  std::string file(reinterpret_cast<const char*>(&parts.header), sizeof parts.header);
  file.append(reinterpret_cast<const char*>(&parts.load), sizeof parts.load);
  file.append(reinterpret_cast<const char*>(&parts.dynamic), sizeof parts.dynamic);
  file.append(reinterpret_cast<const char*>(entries.data()), entries.size() * sizeof(Elf64_Dyn));
  // Without the table entries the dynamic section is two entries shorter; the zeros fill that gap,
  // so the strings still start at stringsOffset.
  file.resize(stringsOffset, '\0');
  file += parts.strings;
  return file;
}

TEST(ReadNeededLibraries, ReadsWhatTheLoaderWouldAskForInItsOrder) {
  const std::vector<std::string> names = {"libwebkit2gtk-4.1.so.0", "libgtk-3.so.0", "libc.so.6"};
  EXPECT_EQ(ReadNeededLibraries(Bytes(ProgramNeeding(names))), names);
  EXPECT_EQ(ReadNeededLibraries(Bytes(ProgramNeeding({}))), std::vector<std::string>{});
  // A program linked statically has no dynamic section at all.
  ElfParts isStatic = ProgramNeeding({});
  // Counting one header hides PT_DYNAMIC, which is the second, although its bytes are still in the
  // file.
  isStatic.header.e_phnum = 1;
  EXPECT_EQ(ReadNeededLibraries(Bytes(isStatic)), std::vector<std::string>{});
}

// The test program's own file, as the linker wrote it, read as readelf reads it.
TEST(ReadNeededLibraries, AgreesWithReadelfOnARealProgram) {
  // The link is resolved here because inside the readelf command /proc/self/exe would name that
  // process's own program.
  const std::string path = std::filesystem::read_symlink("/proc/self/exe");
  const std::string self = testing_support::ReadTextFile(path);
  const auto dump = testing_support::RunCommand("readelf -d '" + path + "'");
  ASSERT_EQ(dump.exitCode, 0) << dump.output;
  std::vector<std::string> expected;
  const std::regex needed(R"(\(NEEDED\)\s+Shared library: \[([^\]]+)\])");
  for (std::sregex_iterator it(dump.output.begin(), dump.output.end(), needed), end; it != end; ++it)
    expected.push_back((*it)[1]);
  // Without this, a pattern that matched nothing would let two empty lists agree.
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(ReadNeededLibraries(self), expected);
}

TEST(ReadNeededLibraries, RefusesAFileTheLoaderCouldNotReadEither) {
  const std::vector<std::string> names = {"libgtk-3.so.0"};
  const struct {
    const char* name;
    std::function<std::string()> file;
  } cases[] = {
      {"not ELF", [&] { return std::string("#!/bin/sh\necho hello\n"); }},
      {"32-bit",
       [&] {
         ElfParts parts = ProgramNeeding(names);
         parts.header.e_ident[EI_CLASS] = ELFCLASS32;
         return Bytes(parts);
       }},
      {"big-endian",
       [&] {
         ElfParts parts = ProgramNeeding(names);
         parts.header.e_ident[EI_DATA] = ELFDATA2MSB;
         return Bytes(parts);
       }},
      {"program headers past the end",
       [&] {
         ElfParts parts = ProgramNeeding(names);
         // The offset is 2^64 - 9. Adding the 112 bytes of two program headers wraps round to 103,
         // which lies inside the file, so a plain check of offset plus size would let it pass.
         parts.header.e_phoff = ~std::uint64_t{0} - 8;
         return Bytes(parts);
       }},
      {"dynamic section past the end",
       [&] {
         ElfParts parts = ProgramNeeding(names);
         // The offset of 1 MiB is far beyond this small file. The size of 64 keeps Bytes() from
         // replacing the header.
         parts.dynamic = {PT_DYNAMIC, PF_R, 1 << 20, 0, 0, 64, 64, 8};
         return Bytes(parts);
       }},
      {"name outside the string table",
       [&] {
         ElfParts parts = ProgramNeeding(names);
         parts.entries[0].d_un.d_val = 4096;
         return Bytes(parts);
       }},
      {"last name without its terminator",
       [&] {
         ElfParts parts = ProgramNeeding(names);
         // DT_STRSZ is taken from the shortened string, so the table itself fits in the file, but
         // the name runs up to its last byte with no zero.
         parts.strings.pop_back();
         return Bytes(parts);
       }},
      {"no string table", [&] { return Bytes(ProgramNeeding(names), /*withTable=*/false); }},
      {"string table in no segment",
       [&] {
         ElfParts parts = ProgramNeeding(names);
         // The segment covers 64 bytes from 0x10000000, while DT_STRTAB points to 0x4000F0, so the
         // address has no place in the file.
         parts.load = {PT_LOAD, PF_R, 0, 0x10000000, 0x10000000, 64, 64, 0x1000};
         return Bytes(parts);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The answer must be nullopt, not an empty list, which would mean a readable program that
    // needs nothing.
    EXPECT_EQ(ReadNeededLibraries(c.file()), std::nullopt);
  }
}

// Cut anywhere, the file is either still whole enough or refused; never
// read past its end (the AddressSanitizer build would say so).
TEST(ReadNeededLibraries, ACutFileIsRefusedWhereverItEnds) {
  const std::string whole = Bytes(ProgramNeeding({"libgtk-3.so.0", "libX11.so.6"}));
  // The string table comes last, so even a cut of one byte leaves it shorter than DT_STRSZ says;
  // that is why no length below the full one may be accepted.
  for (std::size_t size = 0; size < whole.size(); ++size) {
    const std::string cut = whole.substr(0, size);
    EXPECT_EQ(ReadNeededLibraries(cut), std::nullopt) << size << " of " << whole.size() << " bytes";
  }
}

}  // namespace
}  // namespace firststage
