// The publisher's Ed25519 signature over a message's exact bytes (a package
// statement's signed lines).
#pragma once

#include <cstdint>
#include <span>

#include "downloader/publisher_key.h"

namespace downloader {

constexpr std::size_t kPublisherSignatureSize = 64;

// True when signature is key's Ed25519 signature of message. False for any
// other bytes, a signature of another length among them, and when OpenSSL
// fails. Any thread.
bool VerifyPublisherSignature(const PublisherKey& key, std::span<const std::uint8_t> message,
                              std::span<const std::uint8_t> signature);

}  // namespace downloader
