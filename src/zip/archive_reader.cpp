#include "zip/archive_reader.h"

#include <sys/stat.h>

#include <minizip/unzip.h>

namespace zip {
namespace {

// Big enough that writing the output costs few system calls, small enough to
// stay out of the way: memory use does not depend on the archive.
constexpr std::size_t kBufferSize = 256 * 1024;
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
  reader->stream_.readAhead.resize(kReadAheadSize);
  const auto end = FindArchiveEnd(reader->stream_);
  if (!end) return nullptr;
  reader->end_ = *end;
  // An archive without entries needs nothing from minizip (which cannot open
  // one that starts the file: it takes a record at offset 0 for none).
  if (end->entryCount == 0) return reader;
  reader->stream_.size = end->recordPosition + kEndRecordSize;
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
  reader->buffer_.resize(kBufferSize);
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

bool ArchiveReader::Extract(const EntryInfo& info, const Sink& sink) {
  if (unz_ == nullptr || unzOpenCurrentFile(unz_) != UNZ_OK) return false;
  std::uint64_t total = 0;
  bool ok = true;
  for (;;) {
    const int got = unzReadCurrentFile(unz_, buffer_.data(), static_cast<unsigned>(buffer_.size()));
    if (got < 0) {
      ok = false;
      break;
    }
    if (got == 0) break;
    total += static_cast<std::uint64_t>(got);
    if (!sink(buffer_.data(), static_cast<std::size_t>(got))) {
      ok = false;
      break;
    }
  }
  // minizip checks the CRC-32 only when the whole size arrived; data that ends
  // early is caught by the size.
  const int closed = unzCloseCurrentFile(unz_);
  return ok && closed == UNZ_OK && total == info.uncompressedSize;
}

}  // namespace zip
