// Facts about the computer. Every function runs on the calling thread,
// holds no state, never throws, never logs, and answers a fixed default when
// the system cannot tell. Text is UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace env {

// The text up to its first zero byte: text is UTF-8 already.
std::string ToUtf8(std::string_view text);

// PRETTY_NAME of os-release, or "Other".
std::string GetOsName();
// Kernel major and minor version, "6.1"; "0.0" when unknown.
std::string GetOsVersionString();
// "x64" on x86_64 (and ia64), "x86" for every other machine.
std::string GetArchitecture();
// Display name of the default handler for https, or "Other".
std::string GetDefaultBrowser();
// Decimal Windows GEOID of the locale's territory, "-1" when unknown.
std::string GetCountryCode();
// Fresh random GUID, 36 upper-case characters without braces; the default
// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" when no randomness is available.
std::string NewGuidString();
// LanguageTable index of the user's message locale.
std::int32_t GetUserUiLanguage();

// Pure forms of the above, for the values the system supplies.
std::string OsNameFromOsRelease(std::string_view osReleaseText);
std::string OsVersionFromKernelRelease(std::string_view release);
std::string ArchitectureFromMachine(std::string_view machine);

// The message locale: LANGUAGE (its first entry), LC_ALL, LC_MESSAGES, LANG,
// the first that is set and not empty.
std::string MessageLocaleName();
// The regional locale whose territory is the user's country: LC_ALL,
// LC_ADDRESS, LC_MONETARY, LANG, the first that is set and not empty.
std::string RegionalLocaleName();

}  // namespace env
