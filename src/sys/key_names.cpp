/*
 * Splits key paths at backslashes and maps each name to a file name and back. Encoding and
 * decoding share one test for the bytes that need escaping, and the decoder refuses whatever fails
 * it, which keeps the mapping one to one. Names are handled byte by byte, so UTF-8 beyond ASCII
 * passes through unescaped.
 */
#include "sys/key_names.h"

namespace sys {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

bool NeedsEscape(unsigned char byte, bool first) {
  return byte < 0x20 || byte == 0x7F || byte == '/' || byte == '%' || (first && byte == '.');
}

// Lower-case digits give -1, so "%2f" is refused while "%2F" decodes to "/".
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::vector<std::string> SplitKeyPath(std::string_view keyPath) {
  std::vector<std::string> components;
  std::size_t start = 0;
  while (start <= keyPath.size()) {
    std::size_t end = keyPath.find('\\', start);
    if (end == std::string_view::npos) end = keyPath.size();
    if (end > start) components.emplace_back(keyPath.substr(start, end - start));
    start = end + 1;
  }
  return components;
}

Result<std::string> EncodeKeyName(std::string_view name) {
  if (name.empty()) return Errno(EINVAL);
  std::string encoded;
  encoded.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    if (NeedsEscape(byte, i == 0)) {
      encoded += '%';
      encoded += kHexDigits[byte >> 4];
      encoded += kHexDigits[byte & 0xF];
    } else {
      encoded += name[i];
    }
    // An escape counts as three bytes: 85 slashes fill exactly 255, and one more makes 258.
    if (encoded.size() > kMaxStoreFileName) return Errno(ENAMETOOLONG);
  }
  return encoded;
}

// Strict, so that each name has exactly one file name: an escape must be one
// that EncodeKeyName writes, and a literal byte one that it leaves alone.
Result<std::string> DecodeKeyName(std::string_view fileName) {
  if (fileName.empty() || fileName.size() > kMaxStoreFileName) return Errno(EINVAL);
  std::string name;
  for (std::size_t i = 0; i < fileName.size(); ++i) {
    const bool first = name.empty();
    if (fileName[i] == '%') {
      // Both digits must be there: in "a%2" the escape starts at 1, and 1 + 2 reaches the size, 3.
      if (i + 2 >= fileName.size()) return Errno(EINVAL);
      const int high = HexValue(fileName[i + 1]);
      const int low = HexValue(fileName[i + 2]);
      if (high < 0 || low < 0) return Errno(EINVAL);
      const auto byte = static_cast<unsigned char>(high << 4 | low);
      // "%2E" is accepted only as the first character; "a%2E" is refused because the encoder
      // writes "a." for that name.
      if (!NeedsEscape(byte, first)) return Errno(EINVAL);
      name += static_cast<char>(byte);
      i += 2;
    } else {
      if (NeedsEscape(static_cast<unsigned char>(fileName[i]), first)) return Errno(EINVAL);
      name += fileName[i];
    }
  }
  return name;
}

}  // namespace sys
