/*
 * Adds an entry by building a complete new archive in a temporary file and then swapping it in.
 * AddFileToZip checks the names and reads the input before it creates anything, WriteArchive fills
 * the copy, and the rename comes last, after the data has been synced and the descriptor closed.
 */
#include "zip/add_file_to_zip.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "com/utf16.h"
#include "sys/temp_folders.h"
#include "sys/file_io.h"
#include "sys/unique_fd.h"
#include "zip/archive_writer.h"

namespace zip {
namespace {

bool CopyAll(int from, int to, std::uint64_t size) {
  off_t offset = 0;
  while (static_cast<std::uint64_t>(offset) < size) {
    const ssize_t sent =
        sendfile(to, from, &offset, static_cast<std::size_t>(size - static_cast<std::uint64_t>(offset)));
    // sendfile advances offset by what it sent, so a short or interrupted transfer resumes where
    // it stopped.
    if (sent < 0 && errno == EINTR) continue;
    // Zero means the source ended before size bytes, which would leave a truncated copy.
    if (sent <= 0) return false;
  }
  return true;
}

// Writes the new archive into `copy` (open on a fresh file): the old archive's
// bytes first when there is one, then the entry and a new directory.
bool WriteArchive(int copy, const sys::UniqueFd& existing, const std::string& entryName, const std::string& data) {
  std::uint64_t existingSize = 0;
  if (existing) {
    struct stat st;
    if (fstat(existing.Get(), &st) != 0) return false;
    existingSize = static_cast<std::uint64_t>(st.st_size);
    // mkostemp creates the file with mode 0600; the old archive's permission bits must survive the
    // rename.
    if (!CopyAll(existing.Get(), copy, existingSize) || fchmod(copy, st.st_mode & 0777) != 0) return false;
  }
  auto writer = existing ? ArchiveWriter::Append(copy, existingSize) : ArchiveWriter::Create(copy, 0);
  if (!writer) return false;
  if (!writer->AddEntry(entryName, data, std::time(nullptr))) return false;
  return writer->Close() && fsync(copy) == 0;
}

}  // namespace

bool AddFileToZip(const std::string& filePath, const std::string& archivePath) {
  // Without a slash, rfind gives npos and adding 1 wraps to 0, so the whole path is the name.
  // "logs/" gives an empty name, refused below.
  const std::string entryName = filePath.substr(filePath.rfind('/') + 1);
  if (com::Utf16Length(archivePath) >= sys::kMaxPath || com::Utf16Length(entryName) >= sys::kMaxPath) return false;
  if (entryName.empty()) return false;
  const sys::Result<std::string> data = sys::ReadWholeFile(filePath);
  if (!data.ok()) return false;

  sys::UniqueFd existing(open(archivePath.c_str(), O_RDONLY | O_CLOEXEC));
  // Only a missing file means a new archive. Going on after another error would replace an archive
  // that could not be read.
  if (!existing && errno != ENOENT) return false;
  std::string copyPath = archivePath + ".XXXXXX";
  sys::UniqueFd copy(mkostemp(copyPath.data(), O_CLOEXEC));
  if (!copy) return false;
  // Release gives up ownership, so close runs once and its error still prevents the rename.
  const bool ok = WriteArchive(copy.Get(), existing, entryName, data.value()) && close(copy.Release()) == 0 &&
                  rename(copyPath.c_str(), archivePath.c_str()) == 0;
  if (!ok) unlink(copyPath.c_str());
  return ok;
}

}  // namespace zip
