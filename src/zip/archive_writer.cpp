/*
 * Builds a ZIP archive through minizip, which gets a DescriptorStream in place of a path, so its
 * writes land in a window of a descriptor the caller keeps open. Create and Append both go through
 * Open and differ in the window and in minizip's mode. AddEntry opens, fills and closes one entry
 * at a time; Close writes the central directory, after which AddEntry refuses. The stream's failed
 * flag is not reset between entries, so an early failed write still shows in the result of Close.
 */
#include "zip/archive_writer.h"

#include <minizip/zip.h>
#include <zlib.h>

#include <algorithm>
#include <limits>

namespace zip {
namespace {

constexpr int kLevel = 9;
constexpr int kMemLevel = 8;
constexpr uLong kUtf8NameFlag = 1u << 11;
// zipWriteInFileInZip takes its length as an unsigned int, so data goes in pieces: 2.5 MiB is
// passed as 1 MiB, 1 MiB and 0.5 MiB.
constexpr std::size_t kWriteChunk = 1 << 20;

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::unique_ptr<ArchiveWriter> ArchiveWriter::Open(int fd, std::uint64_t base, std::uint64_t size, int mode) {
  std::unique_ptr<ArchiveWriter> writer(new ArchiveWriter);
  writer->stream_.fd = fd;
  writer->stream_.base = base;
  writer->stream_.size = size;
  zlib_filefunc64_def functions;
  FillDescriptorFunctions(functions);
  // minizip keeps this pointer until zipClose. It points into the heap object, so handing the
  // unique_ptr on does not move the stream.
  writer->zip_ = zipOpen2_64(&writer->stream_, mode, nullptr, &functions);
  if (writer->zip_ == nullptr) return nullptr;
  return writer;
}

std::unique_ptr<ArchiveWriter> ArchiveWriter::Create(int fd, std::uint64_t base) {
  return Open(fd, base, 0, APPEND_STATUS_CREATE);
}

std::unique_ptr<ArchiveWriter> ArchiveWriter::Append(int fd, std::uint64_t size) {
  return Open(fd, 0, size, APPEND_STATUS_ADDINZIP);
}

ArchiveWriter::~ArchiveWriter() {
  if (zip_ != nullptr) zipClose(zip_, nullptr);
}

bool ArchiveWriter::AddEntry(const std::string& name, std::string_view data, std::time_t modified) {
  // Entries here are small files; without ZIP64 an entry stays below 4 GiB.
  if (zip_ == nullptr || data.size() >= std::numeric_limits<std::uint32_t>::max()) return false;
  zip_fileinfo info{};
  std::tm local{};
  localtime_r(&modified, &local);
  info.tmz_date.tm_sec = static_cast<uInt>(local.tm_sec);
  info.tmz_date.tm_min = static_cast<uInt>(local.tm_min);
  info.tmz_date.tm_hour = static_cast<uInt>(local.tm_hour);
  info.tmz_date.tm_mday = static_cast<uInt>(local.tm_mday);
  info.tmz_date.tm_mon = static_cast<uInt>(local.tm_mon);
  // struct tm counts years from 1900 and minizip takes the full year, so 124 becomes 2024. Months
  // start at 0 in both.
  info.tmz_date.tm_year = static_cast<uInt>(local.tm_year + 1900);
  const uLong flags = IsAscii(name) ? 0 : kUtf8NameFlag;
  if (zipOpenNewFileInZip4_64(zip_, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, kLevel, 0,
                              -MAX_WBITS, kMemLevel, Z_DEFAULT_STRATEGY, nullptr, 0, 0, flags, 0) != ZIP_OK)
    return false;
  bool ok = true;
  for (std::size_t done = 0; ok && done < data.size();) {
    const std::size_t chunk = std::min(kWriteChunk, data.size() - done);
    ok = zipWriteInFileInZip(zip_, data.data() + done, static_cast<unsigned>(chunk)) == ZIP_OK;
    done += chunk;
  }
  // The entry is closed even after a failed write, so the call stands before "&& ok", where it
  // cannot be short-circuited away.
  ok = zipCloseFileInZip(zip_) == ZIP_OK && ok;
  return ok && !stream_.failed;
}

bool ArchiveWriter::Close() {
  if (zip_ == nullptr) return false;
  const bool ok = zipClose(zip_, nullptr) == ZIP_OK;
  zip_ = nullptr;
  return ok && !stream_.failed;
}

}  // namespace zip
