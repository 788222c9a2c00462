/*
 * Fills the run's record from the recorded command line and the environment, and picks the
 * installation language. SetProcessArguments must have run before the constructor, which reads the
 * passthrough text from that line. The setters keep derived properties in step with their fields.
 */
#include "app/app_context.h"

#include <algorithm>

#include "app/command_line.h"
#include "env/environment_facts.h"
#include "env/language_table.h"
#include "env/machine_id.h"

namespace app {

AppContext::AppContext(std::string productIdIn, std::string dlmVersionIn)
    : productId(std::move(productIdIn)), dlmVersion(std::move(dlmVersionIn)) {
  passthroughParameters = GetPassthroughParameters();
  requestToken = env::NewGuidString();
  machineId = env::GetMachineId();
  architecture = env::GetArchitecture();
  defaultBrowser = env::GetDefaultBrowser();
  OS = env::GetOsName();
  country = env::GetCountryCode();
  language = env::GetUserUiLanguage();
  status = pagecodes::FinalStatus::kEnvironmentNotMet;
  wrapperError = 0;
  msiError = 0;
  // Needs the architecture assigned above; before that it is empty and would give "32".
  properties["osbits"] = OsBitsFor(architecture);
}

std::string OsBitsFor(const std::string& architecture) { return architecture == "x64" ? "64" : "32"; }

// operator[] inserts a missing name, so even a read changes the map and needs the same lock as a
// write.
const std::string& AppContext::GetProperty(const std::string& name) { return properties[name]; }

void AppContext::SetProperty(const std::string& name, std::string value) { properties[name] = std::move(value); }

void AppContext::SetProperty(const std::string& name, std::int64_t value) {
  // Going through uint32 keeps just the low 32 bits: 4294967295 is stored as "-1".
  properties[name] = std::to_string(static_cast<std::int32_t>(static_cast<std::uint32_t>(value)));
}

void AppContext::SetInstallLanguage(std::int32_t index) {
  installLanguage = index;
  properties["lang"] = env::LanguageCode(index);
}

// The user's language wins only if the product supports it and, when the package lists codes, the
// package has it too. Otherwise the package's first code decides, if supported. With supported {1,
// 5, 3} and ui 7, no package codes give 1, while a first code equal to that of 5 gives 5.
std::int32_t ChooseLanguage(const std::vector<std::string>& packageCodes, const std::vector<std::int32_t>& supported,
                            std::int32_t ui) {
  const bool inSupported = std::find(supported.begin(), supported.end(), ui) != supported.end();
  const std::string uiCode = env::LanguageCode(ui);
  const bool inPackage = std::find(packageCodes.begin(), packageCodes.end(), uiCode) != packageCodes.end();
  const std::int32_t firstSupported = supported.empty() ? 0 : supported.front();
  if (packageCodes.empty()) return inSupported ? ui : firstSupported;
  if (inSupported && inPackage) return ui;
  for (std::int32_t index : supported)
    if (env::LanguageCode(index) == packageCodes.front()) return index;
  return firstSupported;
}

std::int32_t ChooseLanguage(const std::vector<std::string>& packageCodes, const std::vector<std::int32_t>& supported) {
  return ChooseLanguage(packageCodes, supported, env::GetUserUiLanguage());
}

}  // namespace app
