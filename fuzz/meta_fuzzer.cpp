// Parses arbitrary bytes as a meta file, and checks that whatever is accepted
// keeps the format's rules and the largest package, writes back to the same
// bytes, and is refused once the largest package is one byte smaller.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "downloader/download_meta.h"
#include "fuzz_check.h"

using fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  downloader::DownloadMetaSimple meta;
  if (!downloader::CreateDownloadMetaSimple(std::span<const std::uint8_t>(data, size), &meta)) return 0;
  Check(static_cast<std::uint64_t>(downloader::BlockCount(meta.total)) == meta.digests.size());
  Check(meta.digests.size() < downloader::kMaxBlockCount);
  Check(size == 8 + 20 * meta.digests.size());
  const auto bytes = downloader::SerializeDownloadMeta(meta);
  Check(bytes.size() == size && std::memcmp(bytes.data(), data, size) == 0);
  Check(meta.total <= net::kMaxPackageBytes);
  Check(static_cast<std::int64_t>(size) <= downloader::MetaFileLimit(net::kMaxPackageBytes));
  downloader::DownloadMetaSimple refused;
  if (meta.total > std::numeric_limits<std::int64_t>::min()) {
    Check(!downloader::CreateDownloadMetaSimple(std::span<const std::uint8_t>(data, size), &refused, meta.total - 1));
  }
  return 0;
}
