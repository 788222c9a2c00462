/*
 * Measures, compares, validates and converts text between UTF-8 and UTF-16. Everything that reads
 * UTF-8 walks it through one decoder, which yields one or two units and the bytes consumed, so all
 * of it agrees on where characters begin and which bytes are malformed. Measuring and comparing
 * turn a bad byte into a low surrogate and carry on, while validation and both conversions stop at
 * the first fault.
 */
#include "com/utf16.h"

#include <cstdint>

namespace com {
namespace {

// One decoded step: either a code point or an escaped invalid byte.
struct Step {
  std::uint32_t unit0;   // first UTF-16 unit
  // Zero can serve as the flag because a real second unit is at least 0xDC00.
  std::uint32_t unit1;   // second unit, 0 when the step takes one unit
  std::size_t length;    // bytes consumed
};

// `i` must be below s.size(), since the first byte is read unchecked. The length is at least 1, so
// the callers' loops advance even over invalid bytes.
Step Next(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  const auto escaped = Step{0xDC00u + b0, 0, 1};
  if (b0 < 0x80) return Step{b0, 0, 1};
  std::size_t need;
  std::uint32_t cp;
  std::uint32_t min;
  // 0xC0 and 0xC1 could only start overlong forms of ASCII, so they are escaped like stray
  // continuation bytes.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1; cp = b0 & 0x1F; min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2; cp = b0 & 0x0F; min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3; cp = b0 & 0x07; min = 0x10000;
  } else {
    return escaped;
  }
  // A sequence cut off by the end escapes its lead byte alone; the bytes after it are decoded in
  // later steps. E2 82 at the end therefore gives two units.
  if (i + need >= s.size()) return escaped;
  for (std::size_t k = 1; k <= need; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return escaped;
    cp = (cp << 6) | (b & 0x3F);
  }
  // E0 80 80 decodes to 0, below its minimum of 0x800, and ED A0 80 to the surrogate 0xD800; both
  // are escaped.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return escaped;
  if (cp < 0x10000) return Step{cp, 0, need + 1};
  // For U+1F600, v is 0xF600, which splits into 0xD83D and 0xDE00.
  const std::uint32_t v = cp - 0x10000;
  return Step{0xD800u + (v >> 10), 0xDC00u + (v & 0x3FF), need + 1};
}

}  // namespace

std::size_t Utf16Length(std::string_view utf8) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    const Step step = Next(utf8, i);
    units += step.unit1 ? 2 : 1;
    i += step.length;
  }
  return units;
}

std::size_t CharacterLength(std::string_view utf8, std::size_t at) { return Next(utf8, at).length; }

std::size_t Utf16PrefixLength(std::string_view utf8, std::size_t maxUnits) {
  std::size_t units = 0;
  std::size_t i = 0;
  while (i < utf8.size()) {
    const Step step = Next(utf8, i);
    const std::size_t width = step.unit1 ? 2 : 1;
    if (units + width > maxUnits) break;
    units += width;
    i += step.length;
  }
  return i;
}

int CompareUtf16(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const Step x = Next(a, i);
    const Step y = Next(b, j);
    // Comparing units differs from comparing code points: U+1F600 starts with 0xD83D and so sorts
    // before U+FF5E.
    if (x.unit0 != y.unit0) return x.unit0 < y.unit0 ? -1 : 1;
    // Same first unit: either both single, or both surrogate pairs.
    if (x.unit1 != y.unit1) return x.unit1 < y.unit1 ? -1 : 1;
    i += x.length;
    j += y.length;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

bool IsValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const Step step = Next(text, i);
    // Only an escaped byte is consumed alone while being 0x80 or above.
    if (step.length == 1 && static_cast<unsigned char>(text[i]) >= 0x80) return false;
    i += step.length;
  }
  return true;
}

std::optional<std::u16string> Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  // Enough for any input: no sequence yields more units than it has bytes.
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const Step step = Next(utf8, i);
    if (step.length == 1 && static_cast<unsigned char>(utf8[i]) >= 0x80) return std::nullopt;
    out.push_back(static_cast<char16_t>(step.unit0));
    if (step.unit1) out.push_back(static_cast<char16_t>(step.unit1));
    i += step.length;
  }
  return out;
}

std::optional<std::string> Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    std::uint32_t cp = utf16[i];
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 1 >= utf16.size() || utf16[i + 1] < 0xDC00 || utf16[i + 1] > 0xDFFF) return std::nullopt;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00u);
      ++i;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return std::nullopt;
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

}  // namespace com
