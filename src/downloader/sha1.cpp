#include "downloader/sha1.h"

#include <openssl/evp.h>

namespace downloader {

bool Sha1Digest(std::span<const std::uint8_t> data, Digest& digest) {
  // Fetched once: an implicit fetch per call would search the providers for
  // every block.
  static EVP_MD* const sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  if (sha1 == nullptr) return false;
  unsigned int length = 0;
  return EVP_Digest(data.data(), data.size(), digest.data(), &length, sha1, nullptr) == 1 &&
         length == digest.size();
}

}  // namespace downloader
