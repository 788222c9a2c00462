// Writing a ZIP archive through minizip into a window of an open file: a new
// archive that starts at `base` (offsets inside it relative to its own first
// byte, so it may follow other data), or more entries for the archive that
// fills the file.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "zip/descriptor_stream.h"

namespace zip {

class ArchiveWriter {
 public:
  // A new archive from `base` on. Nothing when minizip refuses.
  static std::unique_ptr<ArchiveWriter> Create(int fd, std::uint64_t base);
  // The archive that fills the file (up to `size` bytes); new entries go where
  // its central directory was. Nothing when it is not a readable archive.
  static std::unique_ptr<ArchiveWriter> Append(int fd, std::uint64_t size);
  // Closes without checking: use Close to know whether the archive is whole.
  ~ArchiveWriter();
  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;

  // Adds one entry, deflated at level 9, stamped with `modified` (local time)
  // and flagged as UTF-8 when its name is not plain ASCII.
  bool AddEntry(const std::string& name, std::string_view data, std::time_t modified);
  // Writes the central directory. True when every write of the archive
  // succeeded.
  bool Close();

 private:
  ArchiveWriter() = default;
  static std::unique_ptr<ArchiveWriter> Open(int fd, std::uint64_t base, std::uint64_t size, int mode);

  DescriptorStream stream_;
  void* zip_ = nullptr;
};

}  // namespace zip
