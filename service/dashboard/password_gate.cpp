/*
 * Checks a Basic Authorization header against a stored SHA-256 digest and counts wrong passwords
 * per address. Check looks the address up first, then decodes and compares without holding the
 * mutex, and takes it again only to record a failure, so hashing keeps no other thread waiting. An
 * admitted request leaves the address's count as it was.
 */
#include "password_gate.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cassert>

namespace dashboard {
namespace {

std::string Sha256(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<const char*>(digest), length);
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard base64 with its padding; false on anything else.
bool DecodeBase64(std::string_view text, std::string& out) {
  if (text.size() % 4 != 0) return false;
  out.clear();
  for (std::size_t at = 0; at < text.size(); at += 4) {
    const bool last = at + 4 == text.size();
    int values[4];
    int padding = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[at + k];
      // Padding may stand only in the last two places of the last group. A '=' anywhere else
      // reaches Base64Value, which gives -1 for it.
      if (c == '=' && last && k >= 2) {
        values[k] = 0;
        ++padding;
        continue;
      }
      if (padding > 0) return false;  // data after padding
      values[k] = Base64Value(c);
      if (values[k] < 0) return false;
    }
    // Four values of 6 bits make 24 bits, and each '=' drops one byte from the end: "YTpi" gives
    // "a:b", "YTo=" gives "a:".
    const std::uint32_t group = (values[0] << 18) | (values[1] << 12) | (values[2] << 6) | values[3];
    out.push_back(static_cast<char>(group >> 16));
    if (padding < 2) out.push_back(static_cast<char>((group >> 8) & 0xFF));
    if (padding < 1) out.push_back(static_cast<char>(group & 0xFF));
  }
  return true;
}

}  // namespace

bool BasicPassword(std::string_view authorization, std::string& password) {
  // The scheme's name is case-insensitive; one or more blanks follow it.
  if (authorization.size() < 6) return false;
  std::string scheme(authorization.substr(0, 5));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  if (scheme != "basic" || authorization[5] != ' ') return false;
  std::string_view encoded = authorization.substr(6);
  while (!encoded.empty() && encoded.front() == ' ') encoded.remove_prefix(1);
  while (!encoded.empty() && encoded.back() == ' ') encoded.remove_suffix(1);
  std::string decoded;
  if (!DecodeBase64(encoded, decoded)) return false;
  // The first colon ends the user name, so the password may hold colons itself: "a:b:c" gives
  // "b:c".
  const std::size_t colon = decoded.find(':');
  if (colon == std::string::npos) return false;
  password = decoded.substr(colon + 1);
  return true;
}

// The digest is taken in the initialiser, before the body overwrites the parameter's characters.
PasswordGate::PasswordGate(std::string password) : passwordDigest_(Sha256(password)) {
  assert(!password.empty());
  OPENSSL_cleanse(password.data(), password.size());
}

bool PasswordGate::PasswordMatches(std::string_view candidate) const {
  // Digests of equal length, compared without an early end: neither the
  // password's length nor how much of it a guess got right shows in the time.
  const std::string digest = Sha256(candidate);
  // A digest has the same length for every candidate, so its size also fits passwordDigest_.
  return CRYPTO_memcmp(digest.data(), passwordDigest_.data(), digest.size()) == 0;
}

GateVerdict PasswordGate::Check(std::string_view authorization, const std::string& address, Clock::time_point now) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto entry = failures_.find(address);
    if (entry != failures_.end()) {
      // The window runs from the first failure, not the latest. Five failures between 0 s and 20 s
      // block the address until 60 s, and the tries refused here are not counted, so they do not
      // extend it. Erasing an expired entry lets the next failure open a new window.
      if (now - entry->second.first >= kFailureWindow)
        failures_.erase(entry);
      else if (entry->second.count >= kAllowedFailures)
        return GateVerdict::kTooManyFailures;
    }
  }
  std::string password;
  if (authorization.empty() || !BasicPassword(authorization, password)) return GateVerdict::kNoCredentials;
  const bool matches = PasswordMatches(password);
  OPENSSL_cleanse(password.data(), password.size());
  if (matches) return GateVerdict::kAdmitted;

  std::lock_guard<std::mutex> lock(mutex_);
  // An address already in the table adds no entry, so nothing needs to make room for it.
  if (failures_.size() >= kRememberedAddresses && !failures_.count(address)) {
    // Forget whichever window began first.
    auto oldest = failures_.begin();
    for (auto it = failures_.begin(); it != failures_.end(); ++it)
      if (it->second.first < oldest->second.first) oldest = it;
    failures_.erase(oldest);
  }
  Failures& failures = failures_[address];
  // A new address starts with a count of 0, which marks that its window begins now.
  if (failures.count == 0) failures.first = now;
  ++failures.count;
  return GateVerdict::kWrongPassword;
}

}  // namespace dashboard
