#include "zip/archive_reader.h"

#include <minizip/unzip.h>
#include <sys/stat.h>

#include <algorithm>

namespace zip {
namespace {

constexpr std::size_t kReadAheadSize = 1024 * 1024;
constexpr std::size_t kMaxStoredName = 65535;
constexpr unsigned kUtf8NameFlag = 1u << 11;

}  // namespace

std::unique_ptr<ArchiveReader> ArchiveReader::Open(int fd, ZipReporter* reporter) {
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size < 0) return nullptr;
  std::unique_ptr<ArchiveReader> reader(new ArchiveReader);
  reader->stream_.fd = fd;
  reader->stream_.size = static_cast<std::uint64_t>(st.st_size);
  reader->stream_.reporter = reporter;
  reader->stream_.readAhead.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kReadAheadSize, st.st_size)));
  const auto end = FindArchiveEnd(reader->stream_);
  if (!end) return nullptr;
  reader->end_ = *end;
  // An archive without entries needs nothing from minizip (which cannot open
  // one that starts the file: it takes a record at offset 0 for none).
  if (end->entryCount == 0) return reader;
  reader->stream_.size = end->recordPosition + kEndRecordSize;
  if (end->disk != 0) {
    reader->stream_.patch.assign(4, '\0');
    reader->stream_.patchPosition = end->recordPosition + 4;
  }
  reader->stream_.position = 0;
  zlib_filefunc64_def functions;
  FillDescriptorFunctions(functions);
  reader->unz_ = unzOpen2_64(&reader->stream_, &functions);
  if (reader->unz_ == nullptr) return nullptr;
  // minizip finds its own record; a stray ZIP64 locator could make it read a
  // directory other than the one whose limits were checked.
  unz_global_info64 global;
  if (unzGetGlobalInfo64(reader->unz_, &global) != UNZ_OK || global.number_entry != end->entryCount) return nullptr;
  if (unzGoToFirstFile(reader->unz_) != UNZ_OK || unzGetOffset64(reader->unz_) != end->directoryOffset) return nullptr;
  return reader;
}

ArchiveReader::~ArchiveReader() {
  if (unz_ != nullptr) unzClose(unz_);
}

bool ArchiveReader::MoveTo(unsigned index, EntryInfo& info) {
  if (unz_ == nullptr || index >= end_.entryCount) return false;
  if ((index == 0 ? unzGoToFirstFile(unz_) : unzGoToNextFile(unz_)) != UNZ_OK) return false;
  unz_file_info64 raw;
  info.storedName.resize(kMaxStoredName);
  if (unzGetCurrentFileInfo64(unz_, &raw, info.storedName.data(), kMaxStoredName, nullptr, 0, nullptr, 0) != UNZ_OK)
    return false;
  info.storedName.resize(std::min<std::size_t>(raw.size_filename, kMaxStoredName));
  info.utf8Flag = (raw.flag & kUtf8NameFlag) != 0;
  info.hostSystem = static_cast<std::uint32_t>(raw.version >> 8) & 0xFF;
  info.externalAttributes = static_cast<std::uint32_t>(raw.external_fa);
  info.method = static_cast<std::uint32_t>(raw.compression_method);
  info.compressedSize = raw.compressed_size;
  info.uncompressedSize = raw.uncompressed_size;
  info.crc = static_cast<std::uint32_t>(raw.crc);
  return true;
}

bool ArchiveReader::LocateData(std::uint64_t& dataPosition) {
  if (unz_ == nullptr) return false;
  int method = 0, level = 0;
  if (unzOpenCurrentFile2(unz_, &method, &level, /*raw=*/1) != UNZ_OK) return false;
  dataPosition = unzGetCurrentFileZStreamPos64(unz_);
  // Raw reading checks no CRC-32 on closing: that is the data reader's.
  return unzCloseCurrentFile(unz_) == UNZ_OK;
}

DescriptorStream ArchiveReader::DataStream() const {
  DescriptorStream stream;
  stream.fd = stream_.fd;
  stream.base = stream_.base;
  stream.size = stream_.size;
  stream.patch = stream_.patch;
  stream.patchPosition = stream_.patchPosition;
  return stream;
}

}  // namespace zip
