// Arbitrary bytes as a key component or value name, as a file name found in
// the store, and as a key path: every name maps to one safe file name and
// back, and no file name maps to a name that would not map back to it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "sys/key_names.h"

using fuzz::Check;

namespace {

bool IsSafeFileName(const std::string& name) {
  if (name.empty() || name.size() > sys::kMaxStoreFileName || name[0] == '.') return false;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || byte == '/') return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  if (const auto encoded = sys::EncodeKeyName(text); encoded.ok()) {
    Check(IsSafeFileName(encoded.value()));
    const auto decoded = sys::DecodeKeyName(encoded.value());
    Check(decoded.ok() && decoded.value() == text);
  } else {
    // Refused only when there is nothing to name, or too much.
    Check(text.empty() || text.size() > sys::kMaxStoreFileName / 3);
  }

  if (const auto decoded = sys::DecodeKeyName(text); decoded.ok()) {
    const auto encoded = sys::EncodeKeyName(decoded.value());
    Check(encoded.ok() && encoded.value() == text);
  }

  std::string joined;
  for (const std::string& component : sys::SplitKeyPath(text)) {
    Check(!component.empty() && component.find('\\') == std::string::npos);
    joined += joined.empty() ? component : "\\" + component;
  }
  std::string collapsed;
  for (const char c : text) {
    if (c == '\\' && (collapsed.empty() || collapsed.back() == '\\')) continue;
    collapsed += c;
  }
  if (!collapsed.empty() && collapsed.back() == '\\') collapsed.pop_back();
  Check(joined == collapsed);
  return 0;
}
