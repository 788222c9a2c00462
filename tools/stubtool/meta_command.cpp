// stubtool meta PACKAGE: writes PACKAGE.meta, the package's length and one
// SHA-1 digest per 1 MiB block, as the download engine reads it.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "downloader/download_meta.h"
#include "downloader/sha1.h"
#include "stubtool/commands.h"
#include "sys/file_io.h"
#include "sys/unique_fd.h"

namespace stubtool {

int RunMeta(Arguments arguments) {
  if (arguments.size() != 1) {
    std::fprintf(stderr, "usage: stubtool meta PACKAGE\n");
    return 2;
  }
  const std::string package(arguments[0]);
  sys::UniqueFd in(::open(package.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) {
    std::fprintf(stderr, "stubtool meta: cannot open %s: %s\n", package.c_str(), std::strerror(errno));
    return 1;
  }
  downloader::DownloadMetaSimple meta;
  const auto block = std::make_unique<std::uint8_t[]>(downloader::kBlockSize);
  for (;;) {
    // One read per block: a regular file gives the whole block but at its end.
    ssize_t got;
    do got = ::read(in.Get(), block.get(), downloader::kBlockSize);
    while (got < 0 && errno == EINTR);
    if (got < 0) {
      std::fprintf(stderr, "stubtool meta: cannot read %s: %s\n", package.c_str(), std::strerror(errno));
      return 1;
    }
    if (got == 0) break;
    downloader::Digest& digest = meta.digests.emplace_back();
    if (!downloader::Sha1Digest(std::span<const std::uint8_t>(block.get(), static_cast<std::size_t>(got)), digest)) {
      std::fprintf(stderr, "stubtool meta: SHA-1 failed\n");
      return 1;
    }
    meta.total += got;
  }
  const std::vector<std::uint8_t> bytes = downloader::SerializeDownloadMeta(meta);
  // Written beside and renamed, so that a server never serves half a meta file.
  const std::string target = package + ".meta";
  const std::string partial = target + ".partial";
  sys::UniqueFd out(::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  sys::Result<void> written = out ? sys::WriteAll(out.Get(), bytes.data(), bytes.size()) : sys::LastErrno();
  if (written.ok()) written = sys::CheckCall(::fsync(out.Get()));
  if (written.ok()) written = sys::CheckCall(::rename(partial.c_str(), target.c_str()));
  if (!written.ok()) {
    std::fprintf(stderr, "stubtool meta: cannot write %s: %s\n", target.c_str(), written.ErrorText().c_str());
    ::unlink(partial.c_str());
    return 1;
  }
  std::printf("%s: %lld bytes, %zu blocks\n", target.c_str(), static_cast<long long>(meta.total),
              meta.digests.size());
  return 0;
}

}  // namespace stubtool
