/*
 * Lists the entry names of a ZIP held in memory by copying its bytes into a memory file and
 * walking the reader over the entries. A failure part of the way leaves the names read so far
 * beside the reason, with ok still false.
 */
#include "log_archive_names.h"

#include "memory_file.h"
#include "zip/archive_reader.h"
#include "zip/entry_name.h"

namespace dashboard {
namespace {

// Short reads cannot happen in memory; the reader still wants a sink.
class QuietReporter : public zip::ZipReporter {
 public:
  void ReportProgress(unsigned, unsigned) override {}
  void ReportError(unsigned) override {}
};

}  // namespace

ArchiveNames ReadLogArchiveNames(std::string_view archiveBytes, std::size_t limit) {
  ArchiveNames result;
  // The reader reads a descriptor.
  const sys::UniqueFd file = MemoryFileWith("log-archive", archiveBytes);
  if (!file) {
    result.reason = "no memory to read it in";
    return result;
  }
  QuietReporter reporter;
  const auto reader = zip::ArchiveReader::Open(file.Get(), &reporter);
  if (!reader) {
    result.reason = "not a ZIP archive the installer's reader accepts";
    return result;
  }
  zip::EntryInfo info;
  for (unsigned k = 0; k < reader->entryCount(); ++k) {
    // Tested before the move, so an archive of exactly limit entries gets no extra line. With 60
    // entries and a limit of 50, the 51st name is "... and 10 more".
    if (result.names.size() == limit) {
      result.names.push_back("... and " + std::to_string(reader->entryCount() - k) + " more");
      break;
    }
    if (!reader->MoveTo(k, info)) {
      result.reason = "its directory breaks off after " + std::to_string(k) + " entries";
      return result;
    }
    result.names.push_back(zip::DecodeEntryName(info.storedName, info.utf8Flag).value_or(info.storedName));
  }
  result.ok = true;
  return result;
}

}  // namespace dashboard
