#include "rootside/verified_copy.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "sys/file_io.h"

namespace rootside {
namespace {

// What one step copies, and what the hashing reads at a time.
constexpr std::size_t kCopyPiece = 8 << 20;
constexpr std::size_t kHashPiece = 1 << 20;

// The copy's digest, taken on a thread of its own from the copy itself as
// its bytes land: the copying and the hashing overlap, and what is hashed
// is what the copy holds (only root writes there).
class CopyHasher {
 public:
  explicit CopyHasher(int copyFd) : copyFd_(copyFd), thread_([this] { Run(); }) {}
  ~CopyHasher() { Finish(); }

  void Copied(std::uint64_t total) {
    std::lock_guard lock(mutex_);
    copied_ = total;
    changed_.notify_one();
  }
  // The digest of the first `total` bytes of the copy, once they are hashed.
  std::optional<Sha256> Finish() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
      changed_.notify_one();
    }
    if (thread_.joinable()) thread_.join();
    if (failed_) return std::nullopt;
    return digest_;
  }

 private:
  void Run() {
    std::vector<std::uint8_t> piece(kHashPiece);
    Sha256Hasher hasher;
    for (std::uint64_t offset = 0;;) {
      std::uint64_t available;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return copied_ > offset || done_; });
        available = copied_;
        if (available == offset && done_) break;
      }
      while (offset < available) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), available - offset));
        const ssize_t n = pread(copyFd_, piece.data(), want, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || !hasher.Update(std::span(piece.data(), static_cast<std::size_t>(n)))) {
          failed_ = true;
          return;
        }
        offset += static_cast<std::uint64_t>(n);
      }
    }
    Sha256 digest;
    failed_ = !hasher.Finish(digest);
    if (!failed_) digest_ = digest;
  }

  const int copyFd_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t copied_ = 0;
  bool done_ = false;
  // Written by the thread, read after it was joined.
  bool failed_ = false;
  std::optional<Sha256> digest_;
  std::thread thread_;
};

// One step of the copy: in the kernel where it can, else through a buffer.
// The bytes copied, 0 at the end, -1 with errno set.
ssize_t CopyStep(int fromFd, int toFd, std::vector<std::uint8_t>& buffer, bool& inKernel) {
  if (inKernel) {
    const ssize_t n = copy_file_range(fromFd, nullptr, toFd, nullptr, kCopyPiece, 0);
    if (n >= 0 || (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)) return n;
    inKernel = false;
  }
  if (buffer.empty()) buffer.resize(kCopyPiece);
  const ssize_t n = read(fromFd, buffer.data(), buffer.size());
  if (n <= 0) return n;
  if (const sys::Result<void> written = sys::WriteAll(toFd, buffer.data(), static_cast<std::size_t>(n));
      !written.ok()) {
    errno = written.error();
    return -1;
  }
  return n;
}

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
  CopyHasher hasher(copy.fd.Get());
  std::vector<std::uint8_t> buffer;
  bool inKernel = true;
  std::uint64_t copied = 0;
  for (;;) {
    const ssize_t n = CopyStep(fromFd, copy.fd.Get(), buffer, inKernel);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      hasher.Finish();
      return fail(error);
    }
    if (n == 0) break;
    copied += static_cast<std::uint64_t>(n);
    if (copied > maxBytes) {
      hasher.Finish();
      return fail(EFBIG);
    }
    hasher.Copied(copied);
  }
  const auto digest = hasher.Finish();
  if (!digest) return fail(EIO);
  copy.sha256 = *digest;
  return copy;
}

}  // namespace rootside
