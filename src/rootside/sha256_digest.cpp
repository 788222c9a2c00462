/*
 * Computes and converts SHA-256 digests, reading files piece by piece so that memory use does not
 * grow with their size. A file can be hashed as it stands, or hashed while each block is checked
 * against the SHA-1 digests of its download record. Any read, hash or comparison failure gives no
 * digest at all.
 */
#include "rootside/sha256_digest.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "downloader/hex_text.h"
#include "downloader/sha1.h"

namespace rootside {

namespace {

constexpr std::size_t kReadPiece = 1 << 20;

std::optional<Sha256> Finished(Sha256Hasher& hasher) {
  Sha256 digest;
  if (!hasher.Finish(digest)) return std::nullopt;
  return digest;
}

}  // namespace

std::string FormatSha256(const Sha256& digest) { return downloader::FormatHex(digest); }

std::optional<Sha256> ParseSha256(std::string_view text) {
  Sha256 digest;
  if (!downloader::ParseHex(text, digest)) return std::nullopt;
  return digest;
}

std::optional<Sha256> DigestOfFile(int fd) {
  Sha256Hasher hasher;
  std::vector<std::uint8_t> piece(kReadPiece);
  for (off_t offset = 0;;) {
    // pread takes its own offset, so the descriptor's position neither matters nor changes.
    const ssize_t n = pread(fd, piece.data(), piece.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    if (!hasher.Update(std::span(piece.data(), static_cast<std::size_t>(n)))) return std::nullopt;
    offset += n;
  }
  return Finished(hasher);
}

std::optional<Sha256> DigestOfVerifiedFile(int fd, const downloader::DownloadMetaSimple& meta) {
  // One digest per block is required, so the loop below covers the whole length.
  if (meta.total < 0 || static_cast<std::uint64_t>(downloader::BlockCount(meta.total)) != meta.digests.size())
    return std::nullopt;
  Sha256Hasher hasher;
  std::vector<std::uint8_t> block(static_cast<std::size_t>(downloader::kBlockSize));
  for (std::size_t index = 0; index < meta.digests.size(); ++index) {
    const off_t start = static_cast<off_t>(index) * downloader::kBlockSize;
    // The last block may be short: with a total of two blocks and 10 bytes, index 2 has size 10.
    const std::size_t size =
        static_cast<std::size_t>(std::min<std::int64_t>(downloader::kBlockSize, meta.total - start));
    for (std::size_t got = 0; got < size;) {
      const ssize_t n = pread(fd, block.data() + got, size - got, start + static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      // Zero here means the file ends before the recorded length, which is refused as well.
      if (n <= 0) return std::nullopt;
      got += static_cast<std::size_t>(n);
    }
    const std::span bytes(block.data(), size);
    downloader::Digest digest;
    // Both hashes take the same bytes from memory, so the SHA-256 covers exactly what passed the
    // SHA-1 check, even if the file changes meanwhile.
    if (!downloader::Sha1Digest(bytes, digest) || digest != meta.digests[index] || !hasher.Update(bytes))
      return std::nullopt;
  }
  // Nothing beyond the length the meta file gives.
  std::uint8_t extra;
  ssize_t n;
  while ((n = pread(fd, &extra, 1, static_cast<off_t>(meta.total))) < 0 && errno == EINTR) {
  }
  if (n != 0) return std::nullopt;
  return Finished(hasher);
}

}  // namespace rootside
