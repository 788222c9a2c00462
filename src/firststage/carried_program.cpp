/*
 * Walks the archive's directory in order; the first entry with the carried name is inflated into
 * one string and handed out only when its size and CRC-32 match the directory's.
 */
#include "firststage/carried_program.h"

#include <zlib.h>

#include "zip/archive_reader.h"
#include "zip/entry_data_reader.h"

namespace firststage {

std::optional<std::string> ReadCarriedProgram(int fd) {
  const auto archive = zip::ArchiveReader::Open(fd, nullptr);
  if (!archive) return std::nullopt;
  for (unsigned index = 0; index < archive->entryCount(); ++index) {
    zip::EntryInfo info;
    // An entry that cannot be read ends the search, even if the wanted one might follow.
    if (!archive->MoveTo(index, info)) return std::nullopt;
    if (info.storedName != kCarriedEntry) continue;
    std::uint64_t dataPosition = 0;
    if (!archive->LocateData(dataPosition)) return std::nullopt;
    zip::EntryDataReader reader(archive->DataStream());
    if (!reader.Open(info, dataPosition, nullptr)) return std::nullopt;
    std::string program;
    program.reserve(info.uncompressedSize);
    char buffer[64 * 1024];
    // Zero from Read ends the data and a negative count is a failure, on which the bytes gathered
    // so far are dropped.
    for (long got; (got = reader.Read(buffer, sizeof buffer)) != 0;) {
      if (got < 0) return std::nullopt;
      program.append(buffer, static_cast<std::size_t>(got));
    }
    reader.Close();
    // The inflater stops at the directory's size; what it gave must also be
    // what was packed, byte for byte.
    const auto* bytes = reinterpret_cast<const Bytef*>(program.data());
    if (program.size() != info.uncompressedSize ||
        crc32(0L, bytes, static_cast<uInt>(program.size())) != info.crc)
      return std::nullopt;
    return program;
  }
  return std::nullopt;
}

}  // namespace firststage
