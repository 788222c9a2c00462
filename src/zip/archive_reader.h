// One ZIP archive inside an open file, read entry by entry through minizip.
// The archive may have other data in front of it and behind its end record
// (see archive_end.h); minizip sees the file only up to the end record that
// FindArchiveEnd chose, and the directory it reads must agree with it.
//
// Not thread-safe: one thread reads one archive.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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

  // Reading the current entry's data, inflated, in order: OpenCurrent, then
  // ReadCurrent until it gives 0 (the end) or -1 (damaged or unreadable
  // data, or more than the directory's size), then CloseCurrent. The data is
  // read and inflated here rather than by minizip (which is left the
  // directory and the local header), so that the caller can checksum it on
  // another thread: CloseCurrent is told the CRC-32 and the count of what
  // arrived and is true only when both match the directory.
  bool OpenCurrent(const EntryInfo& info);
  long ReadCurrent(char* buffer, std::size_t size);
  bool CloseCurrent(const EntryInfo& info, std::uint64_t total, std::uint32_t crc);

 private:
  ArchiveReader() = default;

  DescriptorStream stream_;
  ArchiveEnd end_;
  void* unz_ = nullptr;
  // The open entry:
  std::uint32_t method_ = 0;
  std::uint64_t dataPosition_ = 0;
  std::uint64_t compressedLeft_ = 0;
  std::uint64_t uncompressedLeft_ = 0;
  bool inflating_ = false;
  bool streamEnded_ = false;
  std::unique_ptr<z_stream> inflater_;
  std::vector<char> input_;  // grown as entries need it, up to a fixed size
};

}  // namespace zip
