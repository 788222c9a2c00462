/*
 * Carries out minizip's reads, writes and seeks as pread and pwrite at base + position, with the
 * position kept in the DescriptorStream and not in the descriptor. Reads pass through an optional
 * read-ahead buffer and then an optional patch; writes discard the read-ahead and may grow the
 * window. Short transfers end in Fail, which sets the flag that TestError returns and tells the
 * reporter. ReadAt takes the same path for code that reads without minizip.
 */
#include "zip/descriptor_stream.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "com/win32_error.h"

namespace zip {
namespace {

DescriptorStream& StreamOf(voidpf stream) { return *static_cast<DescriptorStream*>(stream); }

void Fail(DescriptorStream& stream, com::DWORD win32Error) {
  stream.failed = true;
  if (stream.reporter != nullptr) stream.reporter->ReportError(win32Error);
}

voidpf ZCALLBACK Open(voidpf, const void* filename, int) { return const_cast<void*>(filename); }

// One positioned read of the window at `at`, retried when interrupted.
ssize_t ReadOnce(const DescriptorStream& stream, std::uint64_t at, char* buffer, std::size_t count) {
  for (;;) {
    // pread leaves the descriptor's own offset alone, so several streams can read through one
    // descriptor at the same time.
    const ssize_t got = ::pread(stream.fd, buffer, count, static_cast<off_t>(stream.base + at));
    if (got >= 0 || errno != EINTR) return got;
  }
}

// Each round of the loop copies from the read-ahead, refills it, or reads straight into the
// caller's buffer. Only copied or directly read bytes count in `done`.
uLong ZCALLBACK Read(voidpf, voidpf handle, void* buffer, uLong count) {
  DescriptorStream& stream = StreamOf(handle);
  char* const out = static_cast<char*>(buffer);
  // Seek lets the position go past the end; the test keeps the subtraction from wrapping, and such
  // a read gets 0 bytes.
  const std::uint64_t available = stream.position < stream.size ? stream.size - stream.position : 0;
  const std::uint64_t wanted = std::min<std::uint64_t>(count, available);
  std::uint64_t done = 0;
  bool reported = false;
  while (done < wanted) {
    const std::uint64_t at = stream.position + done;
    const std::uint64_t left = wanted - done;
    if (at >= stream.readAheadStart && at < stream.readAheadStart + stream.readAheadLength) {
      const std::uint64_t offset = at - stream.readAheadStart;
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, stream.readAheadLength - offset));
      std::memcpy(out + done, stream.readAhead.data() + offset, n);
      done += n;
      continue;
    }
    // Without a read-ahead buffer its size is 0, so this is false and every read goes directly to
    // `out`.
    const bool refill = left < stream.readAhead.size();
    // A refill asks for a whole buffer but stops at the window's end: at position 900 of a
    // 1000-byte window it asks for at most 100 bytes.
    const std::size_t ask =
        refill ? static_cast<std::size_t>(std::min<std::uint64_t>(stream.readAhead.size(), stream.size - at))
               : static_cast<std::size_t>(left);
    const ssize_t got = ReadOnce(stream, at, refill ? stream.readAhead.data() : out + done, ask);
    if (got < 0) {
      Fail(stream, com::LastWin32Error());
      reported = true;
      break;
    }
    // The file ends before the window does. Leaving the loop here lets the check at the end report
    // it as end of file.
    if (got == 0) break;
    // `done` stays as it is: the next round finds `at` inside the new read-ahead and copies from
    // there, even if the refill came back short.
    if (refill) {
      stream.readAheadStart = at;
      stream.readAheadLength = static_cast<std::size_t>(got);
    } else {
      done += static_cast<std::uint64_t>(got);
    }
  }
  // The patch goes over the caller's copy, so the read-ahead keeps the file's own bytes. A read of
  // 50 bytes at 100 with a 4-byte patch at 120 replaces out[20] to out[23]; without an overlap
  // `from` is not below `to` and nothing changes.
  if (!stream.patch.empty()) {
    const std::uint64_t from = std::max(stream.position, stream.patchPosition);
    const std::uint64_t to = std::min(stream.position + done, stream.patchPosition + stream.patch.size());
    for (std::uint64_t at = from; at < to; ++at) out[at - stream.position] = stream.patch[at - stream.patchPosition];
  }
  stream.position += done;
  // Reading past the end is what a positioned read reports as end of file.
  if (done < count && !reported) Fail(stream, com::ERROR_HANDLE_EOF);
  return static_cast<uLong>(done);
}

uLong ZCALLBACK Write(voidpf, voidpf handle, const void* buffer, uLong count) {
  DescriptorStream& stream = StreamOf(handle);
  // The read-ahead may hold bytes that this write replaces, so later reads must fetch them again.
  stream.readAheadLength = 0;
  std::uint64_t done = 0;
  while (done < count) {
    const ssize_t put = ::pwrite(stream.fd, static_cast<const char*>(buffer) + done, count - done,
                                 static_cast<off_t>(stream.base + stream.position + done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      // A write that takes 0 bytes sets no errno, so it is given the code for a full disk.
      Fail(stream, put < 0 ? com::LastWin32Error() : com::ERROR_DISK_FULL);
      break;
    }
    done += static_cast<std::uint64_t>(put);
  }
  stream.position += done;
  // Overwriting inside the window leaves its size alone; only writing past the end grows it.
  stream.size = std::max(stream.size, stream.position);
  return static_cast<uLong>(done);
}

ZPOS64_T ZCALLBACK Tell(voidpf, voidpf handle) { return StreamOf(handle).position; }

long ZCALLBACK Seek(voidpf, voidpf handle, ZPOS64_T offset, int origin) {
  DescriptorStream& stream = StreamOf(handle);
  std::uint64_t from = 0;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: from = 0; break;
    case ZLIB_FILEFUNC_SEEK_CUR: from = stream.position; break;
    case ZLIB_FILEFUNC_SEEK_END: from = stream.size; break;
    default: return -1;
  }
  // The offset is unsigned, so a seek goes forward from its origin. A sum that would wrap is
  // refused and the position stays.
  if (offset > UINT64_MAX - from) return -1;
  stream.position = from + offset;
  return 0;
}

int ZCALLBACK Close(voidpf, voidpf) { return 0; }

int ZCALLBACK TestError(voidpf, voidpf handle) { return StreamOf(handle).failed ? 1 : 0; }

}  // namespace

void FillDescriptorFunctions(zlib_filefunc64_def& functions) {
  functions.zopen64_file = Open;
  functions.zread_file = Read;
  functions.zwrite_file = Write;
  functions.ztell64_file = Tell;
  functions.zseek64_file = Seek;
  functions.zclose_file = Close;
  functions.zerror_file = TestError;
  functions.opaque = nullptr;
}

bool ReadAt(DescriptorStream& stream, std::uint64_t offset, void* buffer, std::size_t count) {
  stream.position = offset;
  return Read(nullptr, &stream, buffer, static_cast<uLong>(count)) == count;
}

}  // namespace zip
