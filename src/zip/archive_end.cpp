/*
 * Turns an archive's end record into checked positions. A backward scan picks the candidate, its
 * fields are decoded as little-endian numbers, and the limits are tested before the subtractions
 * that rely on them, since unsigned values would wrap. A failed read at either stage gives no
 * result.
 */
#include "zip/archive_end.h"

#include <algorithm>
#include <vector>

namespace zip {
namespace {

constexpr std::uint64_t kMaxCommentSize = 65535;
constexpr std::uint64_t kScanChunk = 4096;
constexpr std::uint64_t kDirectoryRecordMinSize = 46;

std::uint32_t Le16(const unsigned char* p) { return p[0] | (p[1] << 8); }
std::uint32_t Le32(const unsigned char* p) {
  // The top byte is cast first because shifting it as an int could reach the sign bit.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
bool IsSignature(const unsigned char* p) { return Le32(p) == 0x06054B50; }

// The position of the last signature that has a whole record after it.
std::optional<std::uint64_t> ScanForRecord(DescriptorStream& stream) {
  const std::uint64_t fileSize = stream.size;
  if (fileSize < kEndRecordSize) return std::nullopt;
  const std::uint64_t lastCandidate = fileSize - kEndRecordSize;
  // For a file of 100000 bytes the candidates run from 34443 to 99978; a smaller file is scanned
  // from 0.
  const std::uint64_t firstCandidate =
      fileSize > kMaxCommentSize + kEndRecordSize ? fileSize - kMaxCommentSize - kEndRecordSize : 0;
  std::vector<unsigned char> chunk(kScanChunk + 3);
  // Each chunk covers the candidates [from, to]; the 3 bytes after `to`
  // complete the signature of the last candidate.
  std::uint64_t to = lastCandidate;
  for (;;) {
    // With to at 99978, from is 95883 and length 4099, which just fills the buffer; the next chunk
    // ends at 95882.
    const std::uint64_t from = to - firstCandidate >= kScanChunk ? to - kScanChunk + 1 : firstCandidate;
    const std::size_t length = static_cast<std::size_t>(to - from + 4);
    if (!ReadAt(stream, from, chunk.data(), length)) return std::nullopt;
    // The test comes before the decrement, so the loop visits to down to from and also stops
    // correctly when from is 0.
    for (std::uint64_t at = to + 1; at-- > from;) {
      if (IsSignature(chunk.data() + (at - from))) return at;
    }
    if (from == firstCandidate) return std::nullopt;
    to = from - 1;
  }
}

}  // namespace

std::optional<ArchiveEnd> FindArchiveEnd(DescriptorStream& stream) {
  const auto position = ScanForRecord(stream);
  if (!position) return std::nullopt;
  unsigned char record[kEndRecordSize];
  if (!ReadAt(stream, *position, record, sizeof record)) return std::nullopt;
  const std::uint32_t disk = Le16(record + 4);
  const std::uint32_t directoryDisk = Le16(record + 6);
  const std::uint32_t entriesOnDisk = Le16(record + 8);
  const std::uint32_t entries = Le16(record + 10);
  ArchiveEnd end;
  end.recordPosition = *position;
  end.disk = disk;
  end.entryCount = entries;
  end.directorySize = Le32(record + 12);
  end.directoryOffset = Le32(record + 16);
  if (entriesOnDisk != entries) return std::nullopt;
  if (disk != directoryDisk || disk > 1) return std::nullopt;
  if (end.directorySize < kDirectoryRecordMinSize * entries) return std::nullopt;
  // Both values come from 32-bit fields but are held in 64 bits, so the sum cannot overflow.
  if (end.directoryOffset + end.directorySize > stream.size) return std::nullopt;
  if (end.directorySize > end.recordPosition) return std::nullopt;
  const std::uint64_t directoryStart = end.recordPosition - end.directorySize;
  if (end.directoryOffset > directoryStart) return std::nullopt;
  // The directory is taken to end where the record begins. With the record at 1500, a directory of
  // 100 bytes starts at 1400; a recorded offset of 400 then puts the archive's start at 1000.
  end.archiveStart = directoryStart - end.directoryOffset;
  return end;
}

}  // namespace zip
