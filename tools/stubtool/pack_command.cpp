// stubtool pack [--keep-symbols] EXECUTABLE PAGES_DIR OUTPUT: OUTPUT becomes
// a copy of the ELF program EXECUTABLE with every regular file under
// PAGES_DIR appended as one ZIP archive (entries named by their paths below
// PAGES_DIR with "/", deflated, no folder entries, in name order so that
// equal inputs give equal output). A page set EXECUTABLE already carries is
// replaced, not kept in front of the new one. OUTPUT is written beside
// itself and renamed into place when whole, so it may be EXECUTABLE itself.
//
// The page set lies after the program's last section, where a strip (which
// writes the file again from its sections) drops it. So a program that
// still has a symbol table or debug sections, the ones a strip is run for,
// is refused unless --keep-symbols says it is a development build that
// nobody strips: a release program is stripped before it is packed
// (`cmake --build B --target release` does both).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "stubtool/commands.h"
#include "stubtool/elf_image.h"
#include "sys/file_io.h"
#include "sys/unique_fd.h"
#include "zip/archive_reader.h"
#include "zip/archive_writer.h"

namespace stubtool {
namespace {

namespace fs = std::filesystem;

struct PageFile {
  std::string entryName;
  fs::path path;
};

std::vector<PageFile> ListPages(const fs::path& folder, std::error_code& error) {
  std::vector<PageFile> files;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (it->is_regular_file(error))
      files.push_back({it->path().lexically_relative(folder).generic_string(), it->path()});
  }
  std::sort(files.begin(), files.end(), [](const PageFile& a, const PageFile& b) { return a.entryName < b.entryName; });
  return files;
}

int Fail(const std::string& what) {
  std::fprintf(stderr, "stubtool pack: %s\n", what.c_str());
  return 1;
}

// "a, b and 2 more": the sections a refusal names.
std::string SomeNames(const std::vector<std::string>& names) {
  constexpr std::size_t kShown = 3;
  std::string text;
  for (std::size_t k = 0; k < names.size() && k < kShown; ++k) text += (k == 0 ? "" : ", ") + names[k];
  if (names.size() > kShown) text += " and " + std::to_string(names.size() - kShown) + " more";
  return text;
}

// Whether the bytes after the program's end are a page set of an earlier
// pack: an archive that starts at or after that end. Anything else there
// (a signature, another tool's data) is not ours to drop.
bool TailIsPageSet(const std::string& executable, std::uint64_t programEnd) {
  const sys::UniqueFd fd(open(executable.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  const auto reader = zip::ArchiveReader::Open(fd.Get(), nullptr);
  return reader && reader->end().archiveStart >= programEnd;
}

}  // namespace

int RunPack(Arguments arguments) {
  const bool keepSymbols = !arguments.empty() && arguments[0] == "--keep-symbols";
  if (keepSymbols) arguments = arguments.subspan(1);
  if (arguments.size() != 3) {
    std::fprintf(stderr, "usage: stubtool pack [--keep-symbols] EXECUTABLE PAGES_DIR OUTPUT\n");
    return 2;
  }
  const std::string executable(arguments[0]);
  const fs::path pages(arguments[1]);
  const std::string output(arguments[2]);

  std::error_code error;
  const auto files = ListPages(pages, error);
  if (error) return Fail(pages.string() + ": " + error.message());
  if (files.empty()) return Fail(pages.string() + ": no files");
  const sys::Result<std::string> read = sys::ReadWholeFile(executable);
  if (!read.ok()) return Fail(executable + ": " + read.ErrorText());
  const std::optional<ElfImage> image = ReadElfImage(read.value());
  if (!image) return Fail(executable + ": not a 64-bit ELF program whose headers and sections lie inside the file");
  if (!image->strippable.empty() && !keepSymbols) {
    return Fail(executable + " still has " + SomeNames(image->strippable) +
                ": a strip after packing would drop the page set. Pack a stripped program (the build's release "
                "target makes one, or strip it first), or pass --keep-symbols for a "
                "development build that is never stripped");
  }
  if (read.value().size() > image->end && !TailIsPageSet(executable, image->end)) {
    return Fail(executable + ": " + std::to_string(read.value().size() - image->end) +
                " bytes after the program are no page set; refusing to drop them");
  }
  // Without the page set an earlier pack appended, if any.
  const std::string_view program = std::string_view(read.value()).substr(0, image->end);
  struct stat programStat;
  if (stat(executable.c_str(), &programStat) != 0) return Fail(executable + ": " + std::strerror(errno));

  std::string partial = output + ".XXXXXX";
  sys::UniqueFd out(mkostemp(partial.data(), O_CLOEXEC));
  if (!out) return Fail(output + ": " + std::strerror(errno));
  auto discard = [&](const std::string& what) {
    unlink(partial.c_str());
    return Fail(what);
  };
  sys::Result<void> copied = sys::WriteAll(out.Get(), program.data(), program.size());
  if (copied.ok()) copied = sys::CheckCall(fchmod(out.Get(), programStat.st_mode & 0777));
  if (!copied.ok()) return discard(output + ": " + copied.ErrorText());

  auto writer = zip::ArchiveWriter::Create(out.Get(), program.size());
  if (!writer) return discard(output + ": cannot start the archive");
  std::uint64_t pageBytes = 0;
  for (const PageFile& file : files) {
    const sys::Result<std::string> data = sys::ReadWholeFile(file.path);
    if (!data.ok()) return discard(file.path.string() + ": " + data.ErrorText());
    struct stat st;
    if (stat(file.path.c_str(), &st) != 0) return discard(file.path.string() + ": " + std::strerror(errno));
    if (!writer->AddEntry(file.entryName, data.value(), st.st_mtime))
      return discard(output + ": cannot add " + file.entryName);
    pageBytes += data.value().size();
  }
  if (!writer->Close() || fsync(out.Get()) != 0 || close(out.Release()) != 0)
    return discard(output + ": cannot finish the archive");
  if (rename(partial.c_str(), output.c_str()) != 0) return discard(output + ": " + std::strerror(errno));
  std::printf("%s: %s and %zu page files (%llu bytes)\n", output.c_str(), executable.c_str(), files.size(),
              static_cast<unsigned long long>(pageBytes));
  return 0;
}

}  // namespace stubtool
