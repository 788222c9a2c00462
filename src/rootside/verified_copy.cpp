#include "rootside/verified_copy.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <span>
#include <vector>

#include "sys/file_io.h"

namespace rootside {
namespace {

constexpr std::size_t kPiece = 1 << 20;

}  // namespace

std::optional<CopiedFile> CopyIntoFolder(int fromFd, int folderFd, const std::string& name, std::uint64_t maxBytes) {
  CopiedFile copy;
  copy.fd.Reset(openat(folderFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!copy.fd) return std::nullopt;
  auto fail = [&](int error) -> std::optional<CopiedFile> {
    unlinkat(folderFd, name.c_str(), 0);
    errno = error;
    return std::nullopt;
  };
  Sha256Hasher hasher;
  std::vector<std::uint8_t> piece(kPiece);
  std::uint64_t copied = 0;
  for (;;) {
    const ssize_t n = read(fromFd, piece.data(), piece.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno);
    if (n == 0) break;
    copied += static_cast<std::uint64_t>(n);
    if (copied > maxBytes) return fail(EFBIG);
    // Hashed as written: the copy is root's from here on, so these are the
    // bytes every later reader of it sees.
    if (!sys::WriteAll(copy.fd.Get(), piece.data(), static_cast<std::size_t>(n))) return fail(errno);
    if (!hasher.Update(std::span(piece.data(), static_cast<std::size_t>(n)))) return fail(EIO);
  }
  const auto digest = hasher.Finish();
  if (!digest) return fail(EIO);
  copy.sha256 = *digest;
  return copy;
}

}  // namespace rootside
