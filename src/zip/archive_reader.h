// One ZIP archive inside an open file: its directory and local headers, read
// entry by entry through minizip (the entries' data is EntryDataReader's).
// The archive may have other data in front of it and behind its end record
// (see archive_end.h); minizip sees the file only up to the end record that
// FindArchiveEnd chose, and the directory it reads must agree with it.
//
// Not thread-safe: one thread reads one archive.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "zip/archive_end.h"
#include "zip/descriptor_stream.h"
#include "zip/zip_reporter.h"

namespace zip {

struct EntryInfo {
  std::string storedName;  // the central directory's bytes, uncut
  bool utf8Flag = false;
  std::uint32_t hostSystem = 0;  // high byte of "version made by": 0 FAT, 3 Unix, 19 OS X
  std::uint32_t externalAttributes = 0;
  std::uint32_t method = 0;
  std::uint64_t compressedSize = 0;
  std::uint64_t uncompressedSize = 0;
  std::uint32_t crc = 0;
};

class ArchiveReader {
 public:
  // Nothing when the file holds no archive, its end record breaks a limit or
  // minizip cannot read its directory. The descriptor stays the caller's and
  // must outlive the reader; every short read is told to `reporter`.
  static std::unique_ptr<ArchiveReader> Open(int fd, ZipReporter* reporter);
  ~ArchiveReader();
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;

  unsigned entryCount() const { return end_.entryCount; }
  const ArchiveEnd& end() const { return end_; }

  // Moves to entry `index`, which must be 0 or the entry after the current
  // one (the directory is read in order), and reads its record.
  bool MoveTo(unsigned index, EntryInfo& info);

  // Reads the current entry's local header (which minizip checks against
  // the directory) and gives where its data begins; EntryDataReader reads
  // the data from there, on any thread.
  bool LocateData(std::uint64_t& dataPosition);

  // The same window for another thread's positioned reads, without the
  // read-ahead, its short reads told to nobody until EntryDataReader::Open.
  DescriptorStream DataStream() const;

  // Where short reads go from now on (may be null): the caller tells each
  // entry's to that entry.
  void ReportReadsTo(ZipReporter* reporter) { stream_.reporter = reporter; }

 private:
  ArchiveReader() = default;

  DescriptorStream stream_;
  ArchiveEnd end_;
  void* unz_ = nullptr;
};

}  // namespace zip
