// The progress and error sink of one extraction. UnzipToFolder calls it on
// the thread that called UnzipToFolder.
#pragma once

namespace zip {

class ZipReporter {
 public:
  virtual ~ZipReporter() = default;
  // Before entry `current` of `total`, and once more with (total, total) when
  // the extraction ends, after a failure too.
  virtual void ReportProgress(unsigned current, unsigned total) = 0;
  // The Win32 code of a short read from the archive or a short write to an
  // output file (112 when the disk is full).
  virtual void ReportError(unsigned win32Error) = 0;
  // Asked before each entry is begun: true ends the extraction there, as a
  // failure of that entry would (the entries before it stay on disk), so
  // that a run that is ending need not wait for the rest of the archive.
  virtual bool StopRequested() { return false; }
};

}  // namespace zip
