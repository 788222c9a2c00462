// The program's one language vocabulary: 108 rows of (code, English name),
// indexed from 0, and the mapping from a Windows LANGID to a row.
#pragma once

#include <cstdint>
#include <string>

namespace env {

constexpr std::int32_t kLanguageCount = 108;

struct LanguageRow {
  const char* code;
  const char* name;
  // Windows primary language (low 10 bits of a LANGID) that maps to the row;
  // 0 for rows reached only through full identifiers (and row 0).
  std::uint16_t primaryLanguage;
};

extern const LanguageRow LanguageTable[kLanguageCount];

// index must be below kLanguageCount.
std::string LanguageCode(std::int32_t index);
std::string LanguageName(std::int32_t index);

// The row that a Windows LANGID selects: the full identifiers first, then the
// Croatian/Serbian/Bosnian family, then the primary language; 0 when none.
std::int32_t LanguageIndexFromLangId(std::uint16_t langId);

}  // namespace env
