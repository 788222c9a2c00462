// Unpacking a ZIP archive into a folder.
#pragma once

#include <string>

#include "zip/zip_reporter.h"

namespace zip {

// One thread per CPU that the calling thread may run on, up to 16.
unsigned UnzipThreadsForThisMachine();

// Unpacks the archive inside the file open at `archiveFd` (read with
// positioned reads; the descriptor stays open and the caller's) into
// `destination`, which is made with its parents when missing. The data of
// up to `threads` entries is inflated and written at once, on threads of
// the extraction's own (none for 1); the outcome is that of unpacking the
// entries one by one in directory order: the first one that fails ends the
// extraction, the entries before it stay on disk, and the failing one's
// file is removed, as is everything that entries after it had made already
// (their files, and the folders that were not there before them).
// `reporter` (may be null) is called on the calling thread only: it hears
// ReportProgress(i, n) once the entries before i are on disk, (n, n) at the
// end, and the Win32 code of every short read or write of the entries up to
// the first failing one, in entry order.
//
// Every entry lands inside `destination`: a name that would leave it fails
// the extraction, no symbolic link below it is followed, and no entry is made
// a link (a link entry becomes a file holding the link's text). Unix
// permission bits, where recorded, are restored without set-user-ID,
// set-group-ID and sticky bits.
//
// The reporter's StopRequested, asked before each entry is begun, ends the
// extraction there: the entries begun are finished and stay, nothing after
// them is made, and the result is false.
//
// True when every entry was written, also when there are none.
bool UnzipToFolder(int archiveFd, const std::string& destination, ZipReporter* reporter,
                   unsigned threads = UnzipThreadsForThisMachine());

}  // namespace zip
