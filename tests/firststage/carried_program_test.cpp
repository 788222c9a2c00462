/*
 * Writes files that hold a ZIP archive behind other bytes and checks what ReadCarriedProgram gives
 * back for them. FileWith returns such a file's bytes, which a test may damage; Read puts bytes
 * into a new file and passes on a read-only descriptor. Whole files must give the entry "program"
 * exactly, the others nullopt.
 */
#include "firststage/carried_program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/random_bytes.h"
#include "support/scratch_folder.h"
#include "sys/unique_fd.h"
#include "zip/archive_writer.h"

namespace firststage {
namespace {

// A file of `front` with a ZIP archive of `entries` after it, as pack
// appends one to the first stage.
std::string FileWith(const std::string& front, const std::vector<std::pair<std::string, std::string>>& entries) {
  testing_support::ScratchFolder folder;
  const std::string path = folder / "file";
  const sys::UniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  EXPECT_EQ(write(fd.Get(), front.data(), front.size()), static_cast<ssize_t>(front.size()));
  auto writer = zip::ArchiveWriter::Create(fd.Get(), front.size());
  for (const auto& [name, data] : entries) EXPECT_TRUE(writer->AddEntry(name, data, 0));
  EXPECT_TRUE(writer->Close());
  return testing_support::ReadTextFile(path);
}

std::optional<std::string> Read(const std::string& bytes) {
  testing_support::ScratchFolder folder;
  testing_support::WriteTextFile(folder / "file", bytes);
  const sys::UniqueFd fd(open((folder / "file").c_str(), O_RDONLY | O_CLOEXEC));
  return ReadCarriedProgram(fd.Get());
}

TEST(ReadCarriedProgram, GivesTheEntryByteForByte) {
  const std::string program = testing_support::RandomBytes(300000, 5);
  // The literal is split after \x7f because E is a hex digit and would join the escape.
  EXPECT_EQ(Read(FileWith("\x7f" "ELF the first stage", {{"program", program}})), program);
  EXPECT_EQ(Read(FileWith("front", {{"README", "x"}, {"program", program}})), program);
}

TEST(ReadCarriedProgram, NothingWithoutAWholeEntry) {
  const std::string program = testing_support::RandomBytes(300000, 6);
  // The cut-short case drops bytes from the middle but keeps the last 200, where a ZIP has its
  // directory, so the end still looks like an archive.
  const std::string whole = FileWith("front", {{"program", program}});
  const struct {
    const char* name;
    std::string file;
  } cases[] = {
      {"no archive", "just a program"},
      {"another entry only", FileWith("front", {{"programs", program}})},
      {"cut short", whole.substr(0, whole.size() / 2) + whole.substr(whole.size() - 200)},
      {"a byte changed", [&] {
         std::string changed = whole;
         // The 300000 random bytes make up nearly the whole file, so its middle lies in the
         // entry's data and the headers stay intact.
         changed[whole.size() / 2] ^= 0x20;
         return changed;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Read(c.file), std::nullopt);
  }
}

}  // namespace
}  // namespace firststage
