// The publisher's detached signature over a meta file: Ed25519 over the meta
// file's bytes exactly as served, published beside it as PACKAGE.meta.sig.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "downloader/publisher_key.h"

namespace downloader {

// Appended to the package URL (before any token exchange), as ".meta" is.
constexpr std::string_view kMetaSignatureSuffix = ".meta.sig";
constexpr std::size_t kMetaSignatureSize = 64;

// What a download must find before it trusts a block of its meta file: a
// signature at url that key verifies.
struct MetaSignatureCheck {
  std::string url;
  PublisherKey key;
};

// True when signature is key's Ed25519 signature of meta. False for any
// other bytes, a signature of another length among them, and when OpenSSL
// fails. Any thread.
bool VerifyMetaSignature(const PublisherKey& key, std::span<const std::uint8_t> meta,
                         std::span<const std::uint8_t> signature);

}  // namespace downloader
