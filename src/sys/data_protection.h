// Machine-scope data protection: what one account protects, every account on
// the same computer can unprotect, and nothing else can. The key is derived
// with HKDF-SHA256 from the computer's machine identity file and the caller's
// entropy; the data is sealed with AES-256-GCM.
//
// Protected blob layout: 12-byte random nonce, ciphertext (as long as the
// plain data), 16-byte authentication tag.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sys/result.h"

namespace sys {

using Bytes = std::vector<std::uint8_t>;

struct DataProtectionKeySource {
  // Files tried in order; the first that holds a non-empty line is the
  // machine's identity.
  std::vector<std::string> machineIdFiles = {"/etc/machine-id", "/var/lib/dbus/machine-id"};
};

// Errors of both: ENOENT (or the read's errno) when no identity file could
// be read, ENODATA when none holds a line, EMSGSIZE for data beyond 1 GiB,
// EIO when the cipher library fails.

// The protected blob.
Result<Bytes> ProtectData(const Bytes& plain, std::string_view entropy, const DataProtectionKeySource& source = {});

// The plain data; EBADMSG when the blob is malformed, was made under another
// key or entropy, or was altered.
Result<Bytes> UnprotectData(const Bytes& blob, std::string_view entropy, const DataProtectionKeySource& source = {});

}  // namespace sys
