#include "downloader/sha1.h"

#include <openssl/evp.h>

#include <memory>

namespace downloader {

namespace {

// Fetched once: an implicit fetch per call would search the providers for
// every block. Freed at exit, before OpenSSL's own clean-up runs.
const EVP_MD* Sha1() {
  static const std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)> sha1(EVP_MD_fetch(nullptr, "SHA1", nullptr),
                                                                    &EVP_MD_free);
  return sha1.get();
}

}  // namespace

bool PrepareSha1() { return Sha1() != nullptr; }

bool StartSha1(EVP_MD_CTX* context) {
  const EVP_MD* sha1 = Sha1();
  return sha1 != nullptr && EVP_DigestInit_ex(context, sha1, nullptr) == 1;
}

bool Sha1Digest(std::span<const std::uint8_t> data, Digest& digest) {
  const EVP_MD* sha1 = Sha1();
  if (sha1 == nullptr) return false;
  unsigned int length = 0;
  return EVP_Digest(data.data(), data.size(), digest.data(), &length, sha1, nullptr) == 1 && length == digest.size();
}

}  // namespace downloader
