// One entry on its way from the directory to the disk. The caller's thread
// prepares it in entry order (its folders and its output file are made
// there, so the folder tree changes in the same order as when entries are
// unpacked one by one), a worker writes its data, and the caller's thread
// retires it in entry order again: only then do its errors reach the
// reporter, and only then is it kept, or removed with what it made.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sys/unique_fd.h"
#include "zip/archive_reader.h"
#include "zip/zip_reporter.h"

namespace zip {

// The Win32 codes one entry's reads and writes gave, held back until the
// entry is retired: a later entry's failure, met first on another thread,
// must not reach the reporter before an earlier entry's, or at all when the
// earlier one ends the extraction.
class HeldErrors : public ZipReporter {
 public:
  void ReportProgress(unsigned, unsigned) override {}
  void ReportError(unsigned win32Error) override { codes_.push_back(win32Error); }
  void ForwardTo(ZipReporter* reporter) const {
    if (reporter == nullptr) return;
    for (const unsigned code : codes_) reporter->ReportError(code);
  }

 private:
  std::vector<unsigned> codes_;
};

// The folders that this entry made (they were not there before), to be
// removed again when the entry is rolled back: `names[0]` in `parent`, each
// further one in the one before it. One descriptor however deep, since an
// extraction holds a few dozen entries at once.
struct MadeFolders {
  sys::UniqueFd parent;
  std::vector<std::string> names;
};

struct PendingEntry {
  explicit PendingEntry(unsigned entryIndex) : index(entryIndex) {}

  const unsigned index;
  EntryInfo info;
  MadeFolders madeFolders;
  // The output file, for an entry that has data to write.
  sys::UniqueFd parent;
  std::string leaf;
  sys::UniqueFd file;  // closed by the worker when it is done
  bool fileOpened = false;
  bool fileCreated = false;  // there was none of that name before
  // There was one: it is opened (and written over) only once every entry
  // before this one is on disk.
  bool fileExisted = false;
  std::uint64_t dataPosition = 0;

  // Handed to a worker (EntryWorkers::WaitFor before reading the rest).
  bool posted = false;
  // Set by whoever finishes the entry, read on retiring it.
  bool ok = false;
  HeldErrors errors;
};

}  // namespace zip
