#include "zip/archive_reader.h"

#include <minizip/unzip.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>

namespace zip {
namespace {

constexpr std::size_t kReadAheadSize = 1024 * 1024;
// Reads of compressed data of this size go past the read-ahead, straight
// into the inflater's input.
constexpr std::size_t kInputSize = kReadAheadSize;
constexpr std::uint32_t kStored = 0;
constexpr std::uint32_t kDeflated = 8;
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
  if (inflating_) inflateEnd(inflater_.get());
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

bool ArchiveReader::OpenCurrent(const EntryInfo& info) {
  if (unz_ == nullptr) return false;
  int method = 0, level = 0;
  if (unzOpenCurrentFile2(unz_, &method, &level, /*raw=*/1) != UNZ_OK) return false;
  method_ = info.method;
  dataPosition_ = unzGetCurrentFileZStreamPos64(unz_);
  compressedLeft_ = info.compressedSize;
  uncompressedLeft_ = info.uncompressedSize;
  streamEnded_ = false;
  if (method_ == kStored) return info.compressedSize == info.uncompressedSize;
  if (method_ != kDeflated) return false;
  if (!inflater_) inflater_ = std::make_unique<z_stream>();
  *inflater_ = z_stream{};
  if (inflateInit2(inflater_.get(), -MAX_WBITS) != Z_OK) return false;
  inflating_ = true;
  const std::size_t inputSize = static_cast<std::size_t>(std::min<std::uint64_t>(kInputSize, info.compressedSize));
  if (input_.size() < inputSize) input_.resize(inputSize);
  return true;
}

long ArchiveReader::ReadCurrent(char* buffer, std::size_t size) {
  // One byte more than the directory promises is enough to know it lied.
  const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>({size, uncompressedLeft_ + 1, INT_MAX}));
  if (method_ == kStored) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, compressedLeft_));
    if (n > 0 && !ReadAt(stream_, dataPosition_, buffer, n)) return -1;
    dataPosition_ += n, compressedLeft_ -= n, uncompressedLeft_ -= n;
    return static_cast<long>(n);
  }
  if (!inflating_) return -1;
  if (streamEnded_) return 0;
  z_stream& z = *inflater_;
  z.next_out = reinterpret_cast<Bytef*>(buffer);
  z.avail_out = static_cast<uInt>(wanted);
  while (z.avail_out > 0) {
    if (z.avail_in == 0 && compressedLeft_ > 0) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(input_.size(), compressedLeft_));
      if (!ReadAt(stream_, dataPosition_, input_.data(), n)) return -1;
      dataPosition_ += n, compressedLeft_ -= n;
      z.next_in = reinterpret_cast<Bytef*>(input_.data());
      z.avail_in = static_cast<uInt>(n);
    }
    const int result = inflate(&z, Z_NO_FLUSH);
    if (result == Z_STREAM_END) {
      streamEnded_ = true;
      break;
    }
    // Z_BUF_ERROR here means the data ended before the stream did.
    if (result != Z_OK) return -1;
  }
  const std::size_t produced = wanted - z.avail_out;
  if (produced > uncompressedLeft_) return -1;
  uncompressedLeft_ -= produced;
  return static_cast<long>(produced);
}

bool ArchiveReader::CloseCurrent(const EntryInfo& info, std::uint64_t total, std::uint32_t crc) {
  if (inflating_) inflateEnd(inflater_.get());
  inflating_ = false;
  const bool closed = unzCloseCurrentFile(unz_) == UNZ_OK;
  return closed && total == info.uncompressedSize && crc == info.crc;
}

}  // namespace zip
