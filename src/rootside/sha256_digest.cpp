#include "rootside/sha256_digest.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "downloader/sha1.h"

namespace rootside {

namespace {

constexpr std::size_t kReadPiece = 1 << 20;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string FormatSha256(const Sha256& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * digest.size());
  for (const std::uint8_t byte : digest) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xF];
  }
  return text;
}

std::optional<Sha256> ParseSha256(std::string_view text) {
  Sha256 digest;
  if (text.size() != 2 * digest.size()) return std::nullopt;
  for (std::size_t i = 0; i < digest.size(); ++i) {
    const int high = HexValue(text[2 * i]);
    const int low = HexValue(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    digest[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return digest;
}

Sha256Hasher::Sha256Hasher() : context_(EVP_MD_CTX_new()) {
  failed_ = !context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1;
}

bool Sha256Hasher::Update(std::span<const std::uint8_t> bytes) {
  if (!failed_ && EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()) != 1) failed_ = true;
  return !failed_;
}

std::optional<Sha256> Sha256Hasher::Finish() {
  Sha256 digest;
  unsigned size = 0;
  if (failed_ || EVP_DigestFinal_ex(context_.get(), digest.data(), &size) != 1 || size != digest.size())
    return std::nullopt;
  failed_ = true;  // a context is finished once
  return digest;
}

std::optional<Sha256> DigestOfFile(int fd) {
  Sha256Hasher hasher;
  std::vector<std::uint8_t> piece(kReadPiece);
  for (off_t offset = 0;;) {
    const ssize_t n = pread(fd, piece.data(), piece.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    if (!hasher.Update(std::span(piece.data(), static_cast<std::size_t>(n)))) return std::nullopt;
    offset += n;
  }
  return hasher.Finish();
}

std::optional<Sha256> DigestOfVerifiedFile(int fd, const downloader::DownloadMetaSimple& meta) {
  if (meta.total < 0 || static_cast<std::uint64_t>(downloader::BlockCount(meta.total)) != meta.digests.size())
    return std::nullopt;
  Sha256Hasher hasher;
  std::vector<std::uint8_t> block(static_cast<std::size_t>(downloader::kBlockSize));
  for (std::size_t index = 0; index < meta.digests.size(); ++index) {
    const off_t start = static_cast<off_t>(index) * downloader::kBlockSize;
    const std::size_t size = static_cast<std::size_t>(std::min<std::int64_t>(downloader::kBlockSize, meta.total - start));
    for (std::size_t got = 0; got < size;) {
      const ssize_t n = pread(fd, block.data() + got, size - got, start + static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      got += static_cast<std::size_t>(n);
    }
    const std::span bytes(block.data(), size);
    downloader::Digest digest;
    if (!downloader::Sha1Digest(bytes, digest) || digest != meta.digests[index] || !hasher.Update(bytes))
      return std::nullopt;
  }
  // Nothing beyond the length the meta file gives.
  std::uint8_t extra;
  ssize_t n;
  while ((n = pread(fd, &extra, 1, static_cast<off_t>(meta.total))) < 0 && errno == EINTR) {
  }
  if (n != 0) return std::nullopt;
  return hasher.Finish();
}

}  // namespace rootside
