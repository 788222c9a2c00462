/*
 * Reads, writes and copies whole files through descriptors, and creates chains of folders. The
 * loops retry calls interrupted by a signal and carry on after partial transfers. Failures come
 * back as errnos, except from the folder code, which gives only a bool. The copy checks its close
 * as well, because it deletes the target unless every step succeeded.
 */
#include "sys/file_io.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "sys/unique_fd.h"

namespace sys {

Result<std::string> ReadWholeFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return LastErrno();
  std::string content;
  char chunk[512];
  for (;;) {
    const ssize_t got = ::read(fd.Get(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return LastErrno();
    if (got == 0) return content;
    content.append(chunk, static_cast<std::size_t>(got));
  }
}

Result<void> WriteAll(int fd, const void* data, std::size_t size, std::size_t* written) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::size_t done = 0;
  Result<void> outcome;
  // With size 0 the loop never runs: the outcome stays ok and `written` receives 0.
  while (done < size) {
    const ssize_t put = ::write(fd, bytes + done, size - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      outcome = put == 0 ? Errno(ENOSPC) : LastErrno();
      break;
    }
    done += static_cast<std::size_t>(put);
  }
  if (written != nullptr) *written = done;
  return outcome;
}

namespace {

// Copies the open `in` of `st` into the new, open `out`: content, then mode.
Result<void> CopyContent(int in, const struct stat& st, int out) {
  off_t offset = 0;
  while (offset < st.st_size) {
    // sendfile advances `offset` itself, so a short copy resumes where it stopped.
    const ssize_t n = sendfile(out, in, &offset, static_cast<std::size_t>(st.st_size - offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return LastErrno();
    // The source shrank under us: what we have is not the file.
    if (n == 0) return Errno(EIO);
  }
  // The umask may have cleared bits from the mode given to open; fchmod ignores it.
  return CheckCall(fchmod(out, st.st_mode & 0777));
}

}  // namespace

Result<void> CopyFileExclusive(const std::string& from, const std::string& to) {
  UniqueFd in(open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return LastErrno();
  struct stat st;
  if (fstat(in.Get(), &st) != 0) return LastErrno();
  UniqueFd out(open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777));
  if (!out) return LastErrno();
  Result<void> copied = CopyContent(in.Get(), st, out.Get());
  // A failed close may be the write that did not reach the disk.
  const Result<void> closed = CheckCall(close(out.Release()));
  if (copied.ok()) copied = closed;
  // A target that existed beforehand fails the O_EXCL open above, so it never gets here.
  if (!copied.ok()) unlink(to.c_str());
  return copied;
}

bool MakeFolders(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) return true;
  if (errno != ENOENT) return false;
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return false;
  // With only /a present, /a/b/c first makes /a/b, then retries itself; EEXIST accepts a folder
  // made meanwhile by someone else.
  return MakeFolders(path.substr(0, slash)) && (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST);
}

}  // namespace sys
