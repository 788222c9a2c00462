/*
 * Computes SHA-256 in one call or in pieces, with one flag carrying an OpenSSL failure from the
 * constructor through to Finish.
 */
#include "downloader/sha256.h"

namespace downloader {

bool Sha256Digest(std::span<const std::uint8_t> data, Sha256& digest) {
  Sha256Hasher hasher;
  return hasher.Update(data) && hasher.Finish(digest);
}

Sha256Hasher::Sha256Hasher() : context_(EVP_MD_CTX_new()) {
  good_ = context_ && EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) == 1;
}

bool Sha256Hasher::Update(std::span<const std::uint8_t> data) {
  // OpenSSL refuses a null pointer even for zero bytes.
  if (good_ && !data.empty()) good_ = EVP_DigestUpdate(context_.get(), data.data(), data.size()) == 1;
  return good_;
}

bool Sha256Hasher::Finish(Sha256& digest) {
  unsigned int length = 0;
  // After an earlier failure the short circuit leaves digest unwritten; a digest of other than 32
  // bytes also counts as failure.
  good_ = good_ && EVP_DigestFinal_ex(context_.get(), digest.data(), &length) == 1 && length == digest.size();
  return good_;
}

}  // namespace downloader
