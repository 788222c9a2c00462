// SHA-1 of one block through OpenSSL's EVP interface.
#pragma once

#include <cstdint>
#include <span>

#include "downloader/download_meta.h"

namespace downloader {

// False when OpenSSL fails; digest is then undefined. Any thread.
bool Sha1Digest(std::span<const std::uint8_t> data, Digest& digest);

}  // namespace downloader
