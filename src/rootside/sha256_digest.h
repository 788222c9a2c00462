// SHA-256 of a whole package: what the user side computes once it has
// verified the download, and what the root side checks its own copy
// against.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "downloader/download_meta.h"
#include "downloader/sha256.h"

namespace rootside {

using Sha256 = downloader::Sha256;
using downloader::Sha256Hasher;

// 64 lower-case hex digits.
std::string FormatSha256(const Sha256& digest);
// Exactly 64 hex digits of either case; nothing otherwise.
std::optional<Sha256> ParseSha256(std::string_view text);

// The digest of the whole file open at `fd`, read with positioned reads
// from its start to its end; nothing when a read fails.
std::optional<Sha256> DigestOfFile(int fd);

// The same in one pass that checks every block against meta as it goes:
// nothing unless the file is exactly meta's length and each block matches
// its SHA-1, so the digest is of bytes that were verified, whatever changed
// the file after the download's own check.
std::optional<Sha256> DigestOfVerifiedFile(int fd, const downloader::DownloadMetaSimple& meta);

}  // namespace rootside
