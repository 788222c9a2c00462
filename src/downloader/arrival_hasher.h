// Hashes the blocks of a download as soon as each is whole on disk, on the
// pool, so that the verification after the transfer finds the digests of
// the blocks that arrived ready and has only to compare them.
#pragma once

#include <cstdint>

#include "downloader/download_meta.h"
#include "downloader/task_model.h"

namespace downloader {

class ArrivalHasher : public IObject {
 public:
  // Null when the allocation fails or OpenSSL has no SHA-1; the download
  // then goes without. fd is not owned: the owner calls Stop before it
  // closes fd. total is the package length; the download writes from
  // firstBlock's first byte to the end, each byte once.
  static ArrivalHasher* Create(int fd, std::int64_t total, std::uint32_t firstBlock);

  // The download's thread, after each write: the bytes before reached are on
  // disk. Blocks that became whole are queued for hashing.
  virtual void Arrived(std::int64_t reached) = 0;

  // Any thread: the digest of block, when it was hashed after its last byte
  // had been written. False for a block that is not (yet) known.
  virtual bool Lookup(std::uint32_t block, Digest& digest) const = 0;

  // Any thread: no further block is started, and once
  // Stop returns no lane reads fd any more. Known digests stay known.
  virtual void Stop() = 0;

 protected:
  ~ArrivalHasher() = default;
};

}  // namespace downloader
