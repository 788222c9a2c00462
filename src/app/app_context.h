// The record of this run: who and where the user is, what is being
// installed, in which language, how far it got and how it ended; and the
// property store that the page reads through getProperty.
//
// Built once on the main thread before any other thread exists. Afterwards
// the property store and the two error fields are touched only under the
// installer API object's lock; the class itself takes none.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "com/utf16.h"
#include "pagecodes/final_status.h"

namespace app {

// The installer's own version, the reports' dlmVersion: the same in the
// first stage and in the program it carries.
inline constexpr char kDlmVersion[] = "1.0.55.1";

// Ordered by the names' UTF-16 code units, as the page's names compare.
using PropertyMap = std::map<std::string, std::string, com::Utf16Less>;

class AppContext {
 public:
  AppContext(std::string productId, std::string dlmVersion);

  // A name never written reads as "" and from then on exists with that value.
  const std::string& GetProperty(const std::string& name);
  void SetProperty(const std::string& name, std::string value);
  // A count as the decimal text of its low 32 bits, signed.
  void SetProperty(const std::string& name, std::int64_t value);

  // installLanguage = index; "lang" = its code.
  void SetInstallLanguage(std::int32_t index);

  // Fields in the order of the report document.
  std::string requestToken;
  std::string country;
  std::string productId;
  std::string productVersion;
  std::string channelId;
  std::string serialKey;
  std::int32_t installLanguage = 0;
  pagecodes::FinalStatus status = pagecodes::FinalStatus::kEnvironmentNotMet;
  std::int32_t wrapperError = 0;
  std::int32_t msiError = 0;
  std::string OS;
  std::int32_t language = 0;
  std::string architecture;
  std::string defaultBrowser;
  std::string dlmVersion;
  std::string machineId;
  PropertyMap externalProperties;
  PropertyMap properties;
  std::string passthroughParameters;
};

// "64" when the architecture is exactly "x64", otherwise "32".
std::string OsBitsFor(const std::string& architecture);

// The product's languages, in order: English, Japanese, German.
inline const std::vector<std::int32_t> kSupportedLanguages = {1, 5, 3};

// The installation language from the page set's "LANG" codes (file order)
// and the product's supported indexes, for the user's UI language `ui`.
std::int32_t ChooseLanguage(const std::vector<std::string>& packageCodes, const std::vector<std::int32_t>& supported,
                            std::int32_t ui);
// The same for the user's own UI language.
std::int32_t ChooseLanguage(const std::vector<std::string>& packageCodes, const std::vector<std::int32_t>& supported);

}  // namespace app
