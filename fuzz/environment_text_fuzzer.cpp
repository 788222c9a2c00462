// The environment's texts that reach the facts: locale names from the
// environment, os-release contents, kernel release strings.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "env/environment_facts.h"
#include "env/language_table.h"
#include "env/locale_ids.h"

// Gives the same bytes to each reader in turn and aborts when a checked result leaves its range or
// form; the locale name also passes through two chained lookups, from name to language id to table
// index.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::uint16_t langId = env::LangIdFromLocaleName(text);
  const std::int32_t index = env::LanguageIndexFromLangId(langId);
  if (index < 0 || index >= env::kLanguageCount) std::abort();
  const std::string territory = env::TerritoryOfLocaleName(text);
  if (!territory.empty() && territory.size() != 2) std::abort();
  env::GeoIdFromTerritory(territory);
  // The raw text goes in too, so the lookup also meets lengths other than zero and two.
  env::GeoIdFromTerritory(text);
  if (env::OsNameFromOsRelease(text).empty()) std::abort();
  const std::string version = env::OsVersionFromKernelRelease(text);
  if (version.find('.') == std::string::npos) std::abort();
  env::ArchitectureFromMachine(text);
  return 0;
}
