// Unpacking a ZIP archive into a folder.
#pragma once

#include <string>

#include "zip/zip_reporter.h"

namespace zip {

// Unpacks the archive inside the file open at `archiveFd` (read with
// positioned reads; the descriptor stays open and the caller's) into
// `destination`, which is made with its parents when missing. Entries are
// written in directory order; the first one that fails ends the extraction,
// and the entries before it stay on disk, while the failing one's file is
// removed. `reporter` (may be null) hears ReportProgress(i, n) before entry i
// and (n, n) at the end, and the Win32 code of every short read or write.
//
// Every entry lands inside `destination`: a name that would leave it fails
// the extraction, no symbolic link below it is followed, and no entry is made
// a link (a link entry becomes a file holding the link's text). Unix
// permission bits, where recorded, are restored without set-user-ID,
// set-group-ID and sticky bits.
//
// True when every entry was written, also when there are none.
bool UnzipToFolder(int archiveFd, const std::string& destination, ZipReporter* reporter);

}  // namespace zip
