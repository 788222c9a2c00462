/*
 * Hashes one range of a file piece by piece through a buffer and digest context that are kept
 * between calls. The constructor lets allocation fail quietly, and Hash checks Usable before it
 * reads. Both members change during Hash, so one object serves one thread at a time.
 */
#include "downloader/block_hasher.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "downloader/sha1.h"

namespace downloader {
namespace {

// A quarter of a block: lanes on neighbouring cores hash from their own
// cache instead of from memory.
constexpr std::size_t kPieceSize = 256 * 1024;

}  // namespace

BlockHasher::BlockHasher() : buffer_(new (std::nothrow) std::uint8_t[kPieceSize]), context_(EVP_MD_CTX_new()) {}

BlockRead BlockHasher::Hash(int fd, std::int64_t offset, std::int64_t length, Digest& digest) {
  if (!Usable() || !StartSha1(context_.get())) return BlockRead::Failed;
  std::int64_t done = 0;
  while (done < length) {
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(length - done, kPieceSize));
    const ssize_t got = ::pread(fd, buffer_.get(), want, offset + done);
    if (got < 0) {
      if (errno == EINTR) continue;
      return BlockRead::Failed;
    }
    if (got == 0) break;
    if (EVP_DigestUpdate(context_.get(), buffer_.get(), static_cast<std::size_t>(got)) != 1) return BlockRead::Failed;
    done += got;
  }
  // With 40 bytes left of 100 asked for, the result is Hashed over those 40. A length of zero also
  // gives Hashed, with the digest of empty input.
  if (done == 0 && length > 0) return BlockRead::End;
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(context_.get(), digest.data(), &size) != 1 || size != digest.size()) return BlockRead::Failed;
  return BlockRead::Hashed;
}

}  // namespace downloader
