// Where a ZIP archive lies inside a file, from its end-of-central-directory
// record: the file may hold other data in front of the archive (the program
// in front of its page set) and up to 65535 bytes behind the record.
#pragma once

#include <cstdint>
#include <optional>

#include "zip/descriptor_stream.h"

namespace zip {

struct ArchiveEnd {
  std::uint64_t recordPosition = 0;  // of the end record, in the file
  std::uint32_t disk = 0;            // both disk numbers: 0 or 1
  std::uint32_t entryCount = 0;
  std::uint64_t directorySize = 0;
  std::uint64_t directoryOffset = 0;  // as recorded: relative to the archive's start
  std::uint64_t archiveStart = 0;     // in the file: the shift of every recorded offset
};

constexpr std::uint32_t kEndRecordSize = 22;

// Scans the last 65535 + 22 bytes of the stream's window backwards, 4096
// bytes at a time, for the record nearest the end, and checks its limits:
// both entry counts equal, disk numbers both 0 or both 1, at least 46 bytes
// of central directory per entry, recorded offset plus size within the file,
// and room for the directory and the data before it. Nothing when there is
// no record or it breaks a limit.
std::optional<ArchiveEnd> FindArchiveEnd(DescriptorStream& stream);

}  // namespace zip
