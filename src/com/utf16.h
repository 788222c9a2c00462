// Text is UTF-8 everywhere in this program. Where a contract counts or orders
// UTF-16 code units (path limits of 260 characters, the property store's
// ordinal order), these helpers give the UTF-16 answer for UTF-8 text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace com {

// Number of UTF-16 code units the text occupies. A byte that is not part of a
// valid UTF-8 sequence counts as one unit, as a lone surrogate would.
std::size_t Utf16Length(std::string_view utf8);

// Ordinal comparison code unit by code unit of the texts' UTF-16 forms:
// negative, zero or positive. Invalid bytes compare as low surrogates
// 0xDC80..0xDCFF, which keeps the order total and distinct texts distinct.
int CompareUtf16(std::string_view a, std::string_view b);

// Strict weak order for ordered containers keyed by UTF-8 text.
struct Utf16Less {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return CompareUtf16(a, b) < 0; }
};

// Bytes of the character that starts at `at` (an invalid byte is one
// character of its own, as Utf16Length counts it). `at` must be in range.
std::size_t CharacterLength(std::string_view utf8, std::size_t at);

// Bytes of the longest prefix whose UTF-16 form takes at most `maxUnits`
// units; the prefix never ends inside a character.
std::size_t Utf16PrefixLength(std::string_view utf8, std::size_t maxUnits);

// True when the bytes are well-formed UTF-8 (no overlongs, surrogates or
// values above U+10FFFF).
bool IsValidUtf8(std::string_view text);

// The UTF-16 form of well-formed UTF-8 text; nothing for malformed text.
std::optional<std::u16string> Utf8ToUtf16(std::string_view utf8);

// The UTF-8 form of UTF-16 text; nothing when it holds an unpaired surrogate.
std::optional<std::string> Utf16ToUtf8(std::u16string_view utf16);

}  // namespace com
