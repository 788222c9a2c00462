// Parses arbitrary bytes as a meta file, and checks that whatever is accepted
// keeps the format's rules and writes back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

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
  return 0;
}
