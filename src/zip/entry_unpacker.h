// What one thread needs to unpack entries one after another: its own data
// reader and output buffer, kept from entry to entry, so that memory is
// fixed per thread whatever the archive.
#pragma once

#include <memory>

#include "zip/descriptor_stream.h"
#include "zip/entry_data_reader.h"
#include "zip/first_failure.h"
#include "zip/pending_entry.h"

namespace zip {

class EntryUnpacker {
 public:
  EntryUnpacker(DescriptorStream dataStream, const FirstFailure& failure);

  // Inflates the entry's data into its file, checks its size and CRC-32
  // against the directory and closes the file; sets `entry.ok` and holds
  // back the codes of short reads and writes. Gives up early, failing,
  // once the caller has found an entry before it failed. Runs on any one
  // thread at a time.
  void Unpack(PendingEntry& entry);

 private:
  bool WriteData(PendingEntry& entry);

  EntryDataReader reader_;
  const FirstFailure& failure_;
  std::unique_ptr<char[]> buffer_;
};

}  // namespace zip
