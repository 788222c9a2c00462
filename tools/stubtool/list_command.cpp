// stubtool list FILE: the entries of the ZIP archive in FILE, which may
// follow other data (a packed program) or stand alone: one line per entry
// with its unpacked size, stored size and name, then where the archive starts.
#include <fcntl.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "stubtool/commands.h"
#include "sys/unique_fd.h"
#include "zip/archive_reader.h"

namespace stubtool {

int RunList(Arguments arguments) {
  if (arguments.size() != 1) {
    std::fprintf(stderr, "usage: stubtool list FILE\n");
    return 2;
  }
  const std::string path(arguments[0]);
  const sys::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    std::fprintf(stderr, "stubtool list: %s: %s\n", path.c_str(), std::strerror(errno));
    return 1;
  }
  const auto reader = zip::ArchiveReader::Open(fd.Get(), nullptr);
  if (!reader) {
    std::fprintf(stderr, "stubtool list: %s: no readable ZIP archive\n", path.c_str());
    return 1;
  }
  zip::EntryInfo info;
  for (unsigned index = 0; index < reader->entryCount(); ++index) {
    if (!reader->MoveTo(index, info)) {
      std::fprintf(stderr, "stubtool list: %s: entry %u is damaged\n", path.c_str(), index);
      return 1;
    }
    std::printf("%10llu %10llu  %s\n", static_cast<unsigned long long>(info.uncompressedSize),
                static_cast<unsigned long long>(info.compressedSize), info.storedName.c_str());
  }
  std::printf("%u entries, archive starts at byte %llu\n", reader->entryCount(),
              static_cast<unsigned long long>(reader->end().archiveStart));
  return 0;
}

}  // namespace stubtool
