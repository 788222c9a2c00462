#include "sys/file_io.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "sys/unique_fd.h"

namespace sys {

std::optional<std::string> ReadWholeFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string content;
  char chunk[512];
  for (;;) {
    const ssize_t got = ::read(fd.Get(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) return content;
    content.append(chunk, static_cast<std::size_t>(got));
  }
}

bool WriteAll(int fd, const void* data, std::size_t size, std::size_t* written) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::size_t done = 0;
  bool complete = true;
  while (done < size) {
    const ssize_t put = ::write(fd, bytes + done, size - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (put == 0) errno = ENOSPC;
      complete = false;
      break;
    }
    done += static_cast<std::size_t>(put);
  }
  if (written != nullptr) *written = done;
  return complete;
}

bool CopyFileExclusive(const std::string& from, const std::string& to) {
  UniqueFd in(open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return false;
  struct stat st;
  if (fstat(in.Get(), &st) != 0) return false;
  UniqueFd out(open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777));
  if (!out) return false;
  off_t offset = 0;
  bool ok = true;
  while (offset < st.st_size) {
    const ssize_t n = sendfile(out.Get(), in.Get(), &offset, static_cast<std::size_t>(st.st_size - offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
  }
  if (ok && fchmod(out.Get(), st.st_mode & 0777) != 0) ok = false;
  const int saved = errno;
  if (close(out.Release()) != 0) ok = false;
  if (!ok) {
    unlink(to.c_str());
    errno = saved;
  }
  return ok;
}

}  // namespace sys
