#include "downloader/publisher_signature.h"

#include "downloader/evp_handles.h"

namespace downloader {

bool VerifyPublisherSignature(const PublisherKey& key, std::span<const std::uint8_t> message,
                              std::span<const std::uint8_t> signature) {
  if (signature.size() != kPublisherSignatureSize) return false;
  const EvpKey publicKey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.bytes.data(), key.bytes.size()));
  const DigestContext context(EVP_MD_CTX_new());
  if (!publicKey || !context) return false;
  // Ed25519 hashes the message itself: no digest is named, and the whole
  // message goes in one call.
  if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, publicKey.get()) != 1) return false;
  // An empty span may carry a null pointer, which OpenSSL refuses even for
  // zero bytes.
  static const std::uint8_t kNothing = 0;
  const std::uint8_t* bytes = message.empty() ? &kNothing : message.data();
  return EVP_DigestVerify(context.get(), signature.data(), signature.size(), bytes, message.size()) == 1;
}

}  // namespace downloader
