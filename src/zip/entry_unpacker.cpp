/*
 * Turns one pending entry into a finished file: EntryDataReader supplies pieces, and each is
 * written out and added to a running CRC-32 and total. Unpack then releases the reader and the
 * file whatever the outcome. Read and write error codes collect in the entry itself, for the
 * caller to pick up.
 */
#include "zip/entry_unpacker.h"

#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <utility>

#include "com/win32_error.h"
#include "sys/file_io.h"

namespace zip {
namespace {

// Big enough that writing costs few system calls, small enough to stay in
// the cache beside the inflater's window and input.
constexpr std::size_t kOutputBufferSize = 256 * 1024;

}  // namespace

EntryUnpacker::EntryUnpacker(DescriptorStream dataStream, const FirstFailure& failure)
    : reader_(std::move(dataStream)), failure_(failure), buffer_(new char[kOutputBufferSize]) {}

void EntryUnpacker::Unpack(PendingEntry& entry) {
  const bool written = WriteData(entry);
  reader_.Close();
  // The file is closed after a failure too, and a close that fails makes the entry fail, since the
  // system may report a late write error there.
  const bool closed = close(entry.file.Release()) == 0;
  entry.ok = written && closed;
}

bool EntryUnpacker::WriteData(PendingEntry& entry) {
  const EntryInfo& info = entry.info;
  if (!reader_.Open(info, entry.dataPosition, &entry.errors)) return false;
  std::uint64_t total = 0;
  std::uint32_t crc = 0;
  for (;;) {
    // Asked before every piece, so a worker stops within one buffer's worth of data.
    if (failure_.IsBefore(entry.index)) return false;
    const long got = reader_.Read(buffer_.get(), kOutputBufferSize);
    if (got < 0) return false;
    if (got == 0) break;
    const auto size = static_cast<std::size_t>(got);
    if (const sys::Result<void> put = sys::WriteAll(entry.file.Get(), buffer_.get(), size); !put.ok()) {
      entry.errors.ReportError(com::Win32ErrorFromErrno(put.error()));
      return false;
    }
    crc = static_cast<std::uint32_t>(crc32_z(crc, reinterpret_cast<const Bytef*>(buffer_.get()), size));
    total += size;
  }
  // The total catches data that ended early. An empty entry leaves both at 0, which must match the
  // directory as well.
  return total == info.uncompressedSize && crc == info.crc;
}

}  // namespace zip
