#include "zip/unzip_to_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "com/win32_error.h"
#include "sys/unique_fd.h"
#include "zip/archive_reader.h"
#include "zip/entry_name.h"
#include "zip/file_writer_thread.h"

namespace zip {
namespace {

constexpr std::uint32_t kDosDirectoryAttribute = 0x10;
constexpr std::uint32_t kHostUnix = 3;
constexpr std::uint32_t kHostOsX = 19;

// The Unix mode recorded for the entry, or 0 when the archive keeps none.
mode_t RecordedUnixMode(const EntryInfo& info) {
  if (info.hostSystem != kHostUnix && info.hostSystem != kHostOsX) return 0;
  return static_cast<mode_t>(info.externalAttributes >> 16);
}

bool IsFolderEntry(const EntryInfo& info) {
  return EndsWithSeparator(info.storedName) || (info.externalAttributes & kDosDirectoryAttribute) != 0 ||
         S_ISDIR(RecordedUnixMode(info));
}

// Permission bits for a new file: the recorded ones of a plain file, else the
// usual default; the umask applies to both.
mode_t CreationMode(const EntryInfo& info) {
  const mode_t recorded = RecordedUnixMode(info);
  const mode_t type = recorded & S_IFMT;
  if (recorded != 0 && (type == S_IFREG || type == 0)) return recorded & 0777;
  return 0666;
}

// Opens (making where missing) each folder of `components` in turn below
// `root`, never following a link. An invalid descriptor when one cannot be
// made or opened.
sys::UniqueFd OpenFolders(int root, const std::vector<std::string>& components, std::size_t count) {
  sys::UniqueFd current(fcntl(root, F_DUPFD_CLOEXEC, 0));
  for (std::size_t k = 0; k < count && current; ++k) {
    const char* name = components[k].c_str();
    mkdirat(current.Get(), name, 0777);
    current = sys::UniqueFd(openat(current.Get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  return current;
}

// Big enough that writing costs few system calls, small enough to stay in
// the cache; three of them keep inflating and writing busy at once. Memory
// use does not depend on the archive.
constexpr std::size_t kOutputBufferSize = 256 * 1024;
constexpr std::size_t kOutputBufferCount = 3;

class Extraction {
 public:
  Extraction(ArchiveReader& reader, int destinationFd, ZipReporter* reporter)
      : reader_(reader),
        destinationFd_(destinationFd),
        reporter_(reporter),
        writer_(kOutputBufferSize, kOutputBufferCount) {}

  bool UnzipEntry(unsigned index) {
    EntryInfo info;
    if (!reader_.MoveTo(index, info)) return false;
    const auto name = DecodeEntryName(info.storedName, info.utf8Flag);
    if (!name) return false;
    auto components = ContainedComponents(*name);
    if (!components || destinationFd_ < 0) return false;
    if (IsFolderEntry(info)) {
      // A folder that cannot be made is not an error of its own; a file
      // that needs it fails later.
      OpenFolders(destinationFd_, *components, components->size());
      return true;
    }
    if (components->empty()) return false;
    const sys::UniqueFd parent = OpenFolders(destinationFd_, *components, components->size() - 1);
    if (!parent) return false;
    const char* leaf = components->back().c_str();
    sys::UniqueFd out(
        openat(parent.Get(), leaf, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, CreationMode(info)));
    if (!out) return false;
    if (WriteEntry(info, out.Get()) && close(out.Release()) == 0) return true;
    out.Reset();
    unlinkat(parent.Get(), leaf, 0);
    return false;
  }

 private:
  // Inflates on this thread while the writer thread writes what came before.
  // A failed write is told to the reporter here, on the caller's thread.
  bool WriteEntry(const EntryInfo& info, int fd) {
    if (!reader_.OpenCurrent(info)) {
      reader_.CloseCurrent(info, 0, 0);
      return false;
    }
    writer_.Start(fd, info.uncompressedSize);
    std::uint64_t total = 0;
    bool dataOk = true;
    while (!writer_.failed()) {
      char* buffer = writer_.Acquire();
      const long got = reader_.ReadCurrent(buffer, writer_.bufferSize());
      if (got <= 0) {
        writer_.Submit(buffer, 0);
        dataOk = got == 0;
        break;
      }
      total += static_cast<std::uint64_t>(got);
      writer_.Submit(buffer, static_cast<std::size_t>(got));
    }
    int writeErrno = 0;
    std::uint32_t crc = 0;
    const bool written = writer_.Finish(writeErrno, crc);
    if (!written && reporter_ != nullptr) reporter_->ReportError(com::Win32ErrorFromErrno(writeErrno));
    const bool closed = reader_.CloseCurrent(info, total, crc);
    return dataOk && written && closed;
  }

  ArchiveReader& reader_;
  const int destinationFd_;
  ZipReporter* const reporter_;
  FileWriterThread writer_;
};

}  // namespace

bool UnzipToFolder(int archiveFd, const std::string& destination, ZipReporter* reporter) {
  const auto reader = ArchiveReader::Open(archiveFd, reporter);
  if (!reader) return false;
  std::error_code ignored;
  std::filesystem::create_directories(destination, ignored);
  const sys::UniqueFd destinationFd(open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  Extraction extraction(*reader, destinationFd.Get(), reporter);
  const unsigned total = reader->entryCount();
  bool ok = true;
  for (unsigned index = 0; index < total; ++index) {
    if (reporter != nullptr) reporter->ReportProgress(index, total);
    if (!extraction.UnzipEntry(index)) {
      ok = false;
      break;
    }
  }
  if (reporter != nullptr) reporter->ReportProgress(total, total);
  return ok;
}

}  // namespace zip
