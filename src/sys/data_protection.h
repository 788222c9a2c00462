// Machine-scope data protection: what one account protects, every account on
// the same computer can unprotect, and nothing else can. The key is derived
// with HKDF-SHA256 from the computer's machine identity file and the caller's
// entropy; the data is sealed with AES-256-GCM.
//
// Protected blob layout: 12-byte random nonce, ciphertext (as long as the
// plain data), 16-byte authentication tag.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sys {

using Bytes = std::vector<std::uint8_t>;

struct DataProtectionKeySource {
  // Files tried in order; the first that holds a non-empty line is the
  // machine's identity.
  std::vector<std::string> machineIdFiles = {"/etc/machine-id", "/var/lib/dbus/machine-id"};
};

// Empty optional when no key can be derived or the cipher fails.
std::optional<Bytes> ProtectData(const Bytes& plain, std::string_view entropy,
                                 const DataProtectionKeySource& source = {});

// Empty optional when the blob is malformed, was made under another key or
// entropy, or was altered.
std::optional<Bytes> UnprotectData(const Bytes& blob, std::string_view entropy,
                                   const DataProtectionKeySource& source = {});

}  // namespace sys
