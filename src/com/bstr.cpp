/*
 * Keeps each string in one malloc block and hands out the address just past its length prefix.
 * Allocation ends in SysAllocStringLen, while the readers and SysFreeString step back from the
 * pointer to the prefix, so they accept only null or a pointer to the start of such a block.
 */
#include "com/bstr.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "com/utf16.h"

namespace com {
namespace {

// The byte count lives in the 4 bytes in front of the characters.
using LengthPrefix = std::uint32_t;

LengthPrefix* PrefixOf(BSTR text) { return reinterpret_cast<LengthPrefix*>(text) - 1; }

}  // namespace

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
  // The byte count must fit the 32-bit prefix, and the block must fit size_t.
  if (length > (std::numeric_limits<LengthPrefix>::max() - sizeof(OLECHAR)) / sizeof(OLECHAR)) return nullptr;
  const std::size_t bytes = std::size_t{length} * sizeof(OLECHAR);
  // Three characters take 4 + 6 + 2 = 12 bytes, with 6 stored in the prefix.
  auto* block = static_cast<LengthPrefix*>(std::malloc(sizeof(LengthPrefix) + bytes + sizeof(OLECHAR)));
  if (block == nullptr) return nullptr;
  *block = static_cast<LengthPrefix>(bytes);
  auto* chars = reinterpret_cast<OLECHAR*>(block + 1);
  if (text != nullptr) {
    std::memcpy(chars, text, bytes);
  } else {
    std::memset(chars, 0, bytes);
  }
  chars[length] = u'\0';
  return chars;
}

BSTR SysAllocString(const OLECHAR* text) {
  if (text == nullptr) return nullptr;
  // The count stops at the first NUL; text with embedded NULs needs SysAllocStringLen.
  return SysAllocStringLen(text, static_cast<UINT>(std::char_traits<char16_t>::length(text)));
}

void SysFreeString(BSTR text) {
  // Null must be tested first, because stepping back from it would give free a bogus non-null
  // address.
  if (text != nullptr) std::free(PrefixOf(text));
}

UINT SysStringByteLen(BSTR text) { return text == nullptr ? 0 : *PrefixOf(text); }

UINT SysStringLen(BSTR text) { return SysStringByteLen(text) / sizeof(OLECHAR); }

// The view borrows the characters, so it must not outlive the BSTR.
std::u16string_view BstrView(BSTR text) { return {text == nullptr ? u"" : text, SysStringLen(text)}; }

BSTR BstrFromUtf8(std::string_view utf8) {
  const auto utf16 = Utf8ToUtf16(utf8);
  if (!utf16) return nullptr;
  return SysAllocStringLen(utf16->data(), static_cast<UINT>(utf16->size()));
}

std::optional<std::string> BstrToUtf8(BSTR text) { return Utf16ToUtf8(BstrView(text)); }

}  // namespace com
