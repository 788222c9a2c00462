/*
 * Converts between a meta file's bytes and its total and digests, and derives the block count and
 * the longest meta file from a package's length. Parsing fills meta only after every check has
 * passed. Both directions handle the total by shifts, so the byte order does not depend on the
 * host.
 */
#include "downloader/download_meta.h"

#include <algorithm>
#include <cstring>

namespace downloader {

// Rounds up: 1048577 bytes give (1048577 + 1048575) >> 20 = 2 blocks, and 0 bytes give 0.
std::int64_t BlockCount(std::int64_t total) {
  // Unsigned addition: the format's signed formula must not overflow in C++.
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(total) + (kBlockSize - 1)) >> 20;
}

std::int64_t MetaFileLimit(std::int64_t maxPackageBytes) {
  const auto count =
      std::min<std::uint64_t>(static_cast<std::uint64_t>(BlockCount(maxPackageBytes)), kMaxBlockCount - 1);
  return static_cast<std::int64_t>(8 + kDigestSize * count);
}

bool CreateDownloadMetaSimple(std::span<const std::uint8_t> bytes, DownloadMetaSimple* meta,
                              std::int64_t maxPackageBytes) {
  if (meta == nullptr || bytes.size() < 8) return false;
  std::uint64_t raw = 0;
  for (int i = 7; i >= 0; --i) raw = (raw << 8) | bytes[static_cast<std::size_t>(i)];
  const auto total = static_cast<std::int64_t>(raw);
  if (total > maxPackageBytes) return false;
  const std::int64_t count = BlockCount(total);
  // The cast turns a negative count, such as -2 for a total of -2097152, into a huge one, so this
  // test refuses it too, before the count sizes anything.
  if (static_cast<std::uint64_t>(count) >= kMaxBlockCount) return false;
  if (bytes.size() != 8 + kDigestSize * static_cast<std::uint64_t>(count)) return false;
  meta->total = total;
  meta->digests.resize(static_cast<std::size_t>(count));
  if (count > 0) std::memcpy(meta->digests.data(), bytes.data() + 8, kDigestSize * static_cast<std::size_t>(count));
  return true;
}

std::vector<std::uint8_t> SerializeDownloadMeta(const DownloadMetaSimple& meta) {
  std::vector<std::uint8_t> bytes(8 + kDigestSize * meta.digests.size());
  auto raw = static_cast<std::uint64_t>(meta.total);
  for (int i = 0; i < 8; ++i, raw >>= 8) bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(raw);
  if (!meta.digests.empty()) std::memcpy(bytes.data() + 8, meta.digests.data(), kDigestSize * meta.digests.size());
  return bytes;
}

}  // namespace downloader
