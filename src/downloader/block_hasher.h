// SHA-1 of one block of an open file, read with pread through a buffer small
// enough to stay in a core's cache: each hashing lane owns one, so a hash
// pass on many threads reads one descriptor without moving its position.
#pragma once

#include <cstdint>
#include <memory>

#include "downloader/download_meta.h"
#include "downloader/evp_handles.h"

namespace downloader {

enum class BlockRead { Hashed, End, Failed };

class BlockHasher {
 public:
  BlockHasher();

  // False when the buffer or OpenSSL's context could not be made.
  bool Usable() const { return buffer_ && context_; }

  // Reads up to length bytes at offset and hashes what it read: Hashed, with
  // the digest of those bytes (fewer than length at the end of the file);
  // End when not a byte is left there; Failed when a read or OpenSSL fails.
  BlockRead Hash(int fd, std::int64_t offset, std::int64_t length, Digest& digest);

 private:
  std::unique_ptr<std::uint8_t[]> buffer_;
  DigestContext context_;
};

}  // namespace downloader
