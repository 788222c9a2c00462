// Arbitrary bytes as a request's Authorization header and as a report's
// text on the dashboard: the header's password is read back exactly as a
// client encoded it, and the escaped text carries no markup and only
// well-formed UTF-8.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "service/dashboard/html_text.h"
#include "service/dashboard/password_gate.h"

using fuzz::Check;

namespace {

std::string Base64(const std::string& bytes) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t at = 0; at < bytes.size(); at += 3) {
    std::uint32_t group = static_cast<unsigned char>(bytes[at]) << 16;
    if (at + 1 < bytes.size()) group |= static_cast<unsigned char>(bytes[at + 1]) << 8;
    if (at + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[at + 2]);
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    out += at + 1 < bytes.size() ? kAlphabet[(group >> 6) & 63] : '=';
    out += at + 2 < bytes.size() ? kAlphabet[group & 63] : '=';
  }
  return out;
}

// Well-formed UTF-8, as a browser must be able to read every page.
bool IsUtf8(const std::string& text) {
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (length == 0 || at + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(text[at + k]) & 0xC0) != 0x80) return false;
    at += length;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  std::string password;
  dashboard::BasicPassword(text, password);
  // What a client sends, read back whole: any user without a colon, any password.
  const std::size_t colon = text.find(':');
  if (colon != std::string::npos) {
    std::string read;
    Check(dashboard::BasicPassword("Basic " + Base64(text), read));
    Check(read == text.substr(colon + 1));
  }

  const std::string html = dashboard::HtmlEscape(text);
  Check(html.find_first_of("<>\"'") == std::string::npos);
  Check(IsUtf8(html));
  return 0;
}
