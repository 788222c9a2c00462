// One entry's data, read raw at the position that minizip found behind the
// local header and inflated with zlib here, so that any thread can unpack an
// entry while the directory is read elsewhere: its reads are positioned
// reads of a stream of its own over the same descriptor.
//
// One thread uses one reader, entry after entry; memory is fixed (the
// inflater and one input piece).
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "zip/archive_reader.h"
#include "zip/descriptor_stream.h"
#include "zip/zip_reporter.h"

namespace zip {

class EntryDataReader {
 public:
  // `stream` is a window without read-ahead (ArchiveReader::DataStream).
  explicit EntryDataReader(DescriptorStream stream);
  ~EntryDataReader();
  EntryDataReader(const EntryDataReader&) = delete;
  EntryDataReader& operator=(const EntryDataReader&) = delete;

  // Starts on the entry whose data begins at `dataPosition`; every short
  // read of it is told to `errors`. False for a method other than stored or
  // deflated, or stored data whose two sizes differ.
  bool Open(const EntryInfo& info, std::uint64_t dataPosition, ZipReporter* errors);
  // The next inflated bytes: 0 at the end, -1 for damaged or unreadable data
  // or more than the directory's size (one byte past it is enough to know).
  long Read(char* buffer, std::size_t size);
  void Close();

 private:
  DescriptorStream stream_;
  std::uint32_t method_ = 0;
  std::uint64_t dataPosition_ = 0;
  std::uint64_t compressedLeft_ = 0;
  std::uint64_t uncompressedLeft_ = 0;
  bool inflating_ = false;
  bool streamEnded_ = false;
  z_stream inflater_{};
  std::vector<char> input_;  // grown as entries need it, up to a fixed size
};

}  // namespace zip
