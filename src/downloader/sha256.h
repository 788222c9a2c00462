// SHA-256 through OpenSSL's EVP interface: the digests a publisher's
// statement names (the meta file's and the whole package's).
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "downloader/evp_handles.h"

namespace downloader {

using Sha256 = std::array<std::uint8_t, 32>;

// False when OpenSSL fails; digest is then undefined. Any thread.
bool Sha256Digest(std::span<const std::uint8_t> data, Sha256& digest);

// For data that arrives in pieces (a whole package read block by block).
// One thread at a time.
class Sha256Hasher {
 public:
  Sha256Hasher();
  // False, now and for every later call, once OpenSSL has failed.
  bool Update(std::span<const std::uint8_t> data);
  bool Finish(Sha256& digest);

 private:
  DigestContext context_;
  bool good_ = false;
};

}  // namespace downloader
