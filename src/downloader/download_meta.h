// The meta file published beside a package (URL + ".meta"): the package's
// length and one SHA-1 digest per 1 MiB block, little-endian, no header:
//   offset 0: int64 total; offset 8: 20-byte digests, block 0 first.
// Outside input: fuzzed.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "downloader/task_model.h"
#include "net/transfer_settings.h"

namespace downloader {

constexpr std::int64_t kBlockSize = std::int64_t{1} << 20;
constexpr std::uint64_t kMaxBlockCount = std::uint64_t{1} << 26;  // exclusive
constexpr std::size_t kDigestSize = 20;

using Digest = std::array<std::uint8_t, kDigestSize>;

struct DownloadMetaSimple {
  std::int64_t total = 0;
  std::vector<Digest> digests;
};

// (total + 2^20 - 1) >> 20 in 64-bit arithmetic.
std::int64_t BlockCount(std::int64_t total);

// The length of the meta file of a package of maxPackageBytes: no meta file
// of an acceptable package is longer, so none longer is ever fetched.
std::int64_t MetaFileLimit(std::int64_t maxPackageBytes);

// False when meta is null or the bytes break the format's rules: fewer than 8
// bytes, 2^26 blocks or more, a total above maxPackageBytes, or a length
// other than 8 + 20 x count. A negative total whose count works out is
// accepted, as the format's rules say; sizing a file to it then fails.
bool CreateDownloadMetaSimple(std::span<const std::uint8_t> bytes, DownloadMetaSimple* meta,
                              std::int64_t maxPackageBytes = net::kMaxPackageBytes);
inline bool CreateDownloadMetaSimple(const Buffer& buffer, DownloadMetaSimple* meta,
                                     std::int64_t maxPackageBytes = net::kMaxPackageBytes) {
  return CreateDownloadMetaSimple(std::span<const std::uint8_t>(buffer.data(), buffer.size()), meta, maxPackageBytes);
}

// The meta file's bytes for the package whose block digests are given.
std::vector<std::uint8_t> SerializeDownloadMeta(const DownloadMetaSimple& meta);

}  // namespace downloader
