// SHA-1 of one block through OpenSSL's EVP interface.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <span>

#include "downloader/download_meta.h"

namespace downloader {

// Initialises OpenSSL and the digest on the calling thread. Called before
// the first hash run queues its work, so that OpenSSL's exit-time clean-up is
// registered before the pool's threads exist and runs after they have ended
// (their per-thread OpenSSL state is freed as they end). False when OpenSSL
// cannot give SHA-1.
bool PrepareSha1();

// Begins a SHA-1 digest in context, for data that arrives in pieces. False
// when OpenSSL fails. Any thread.
bool StartSha1(EVP_MD_CTX* context);

// False when OpenSSL fails; digest is then undefined. Any thread.
bool Sha1Digest(std::span<const std::uint8_t> data, Digest& digest);

}  // namespace downloader
