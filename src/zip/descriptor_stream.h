// minizip's file functions over a descriptor that its caller owns: a window
// of the file, starting at `base` and `size` bytes long, that minizip sees as
// the whole file. Reads are positioned reads (pread) and never reach past the
// window; writes are positioned writes (pwrite) that grow it. minizip never
// opens or closes the descriptor: its "file name" is the DescriptorStream.
#pragma once

#include <minizip/ioapi.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "zip/zip_reporter.h"

namespace zip {

struct DescriptorStream {
  int fd = -1;
  std::uint64_t base = 0;
  std::uint64_t size = 0;
  std::uint64_t position = 0;
  // Told the Win32 code of every short read or write; may be null.
  ZipReporter* reporter = nullptr;
  // Set by a short read or write, for minizip's error test.
  bool failed = false;
  // Read-ahead for readers: minizip reads a few KiB at a time, and one
  // positioned read per request would cost more than the inflating. Reads of
  // at least its size bypass it; empty for none. Fixed in size, so memory use
  // does not grow with the archive.
  std::vector<char> readAhead;
  std::uint64_t readAheadStart = 0;
  std::size_t readAheadLength = 0;
  // Bytes that reads see in place of the file's own at `patchPosition`:
  // minizip accepts only disk numbers 0 in the end record, where the format
  // also allows both to be 1. Empty for none.
  std::vector<char> patch;
  std::uint64_t patchPosition = 0;
};

// Fills `functions` so that zipOpen2_64/unzOpen2_64 called with a
// DescriptorStream* as the path work on that stream.
void FillDescriptorFunctions(zlib_filefunc64_def& functions);

// Reads `count` bytes at `offset` of the window as minizip's reads do (and
// reports a short read the same way). True when all of them arrived.
bool ReadAt(DescriptorStream& stream, std::uint64_t offset, void* buffer, std::size_t count);

}  // namespace zip
