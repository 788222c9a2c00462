// POSIX locale names turned into the Windows identifiers that the reports and
// the language choice speak: LANGIDs and GEOIDs, as Microsoft publishes them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace env {

// Windows LANGID of a locale name of the form language[_TERRITORY][.codeset]
// [@modifier] ("de_DE.UTF-8", "sr_RS@latin", "zh_TW", "pt_BR"); "-" is
// accepted for "_", and language and territory are case-insensitive. A name
// with a language but no territory, or with a territory that has no
// identifier of its own ("de_XX"), gives that language's default ("de" gives
// 0x0407), as a Windows UI language is always a specific one. Only modifiers
// that select a published identifier count ("@latin", "@cyrillic",
// "@devanagari", "@valencia"); others ("@euro") are ignored.
// 0 when the name is empty, "C", "POSIX" or unknown.
std::uint16_t LangIdFromLocaleName(std::string_view locale);

// Upper-case territory of a locale name ("de_DE.UTF-8" and "zh-tw" give "DE"
// and "TW"), empty when there is none or it is not two letters.
std::string TerritoryOfLocaleName(std::string_view locale);

// Windows GEOID (nation) of an ISO 3166-1 alpha-2 code, case-insensitive:
// US 244, DE 94, GB 242. -1 (GEOID_NOT_AVAILABLE) when unknown.
std::int32_t GeoIdFromTerritory(std::string_view territory);

}  // namespace env
