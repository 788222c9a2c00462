/*
 * Gathers facts about the machine and the user from os-release, uname, GIO, the environment and
 * the kernel's random source, each with a fixed answer for failure. Functions that read the system
 * hand the raw text to a parser that does no I/O, so the parsing can be run on any input. Country
 * and language both start from environment variables but search different lists, so a user may
 * have messages in one language and a country from another locale.
 */
#include "env/environment_facts.h"

#include <gio/gio.h>
#include <sys/random.h>
#include <sys/utsname.h>

#include <cstdio>
#include <cstdlib>

#include "base/glib_ptr.h"
#include "env/language_table.h"
#include "env/locale_ids.h"
#include "sys/file_io.h"

namespace env {
namespace {

// A variable set to an empty string is passed over like an unset one; empty when no name has a
// value.
std::string FirstSetVariable(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const char* value = std::getenv(name);
    if (value && *value) return value;
  }
  return {};
}

// os-release values are shell-quoted: strip one pair of quotes and undo the
// backslash escapes inside them.
std::string UnquoteOsReleaseValue(std::string_view value) {
  // The size check keeps a lone quote from being taken as both the opening and the closing one.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    const char quote = value.front();
    value = value.substr(1, value.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
      // Only double quotes have escapes: a\"b becomes a"b, while single-quoted text is kept as it
      // is. A backslash at the very end stays.
      if (quote == '"' && value[i] == '\\' && i + 1 < value.size()) ++i;
      out.push_back(value[i]);
    }
    return out;
  }
  return std::string(value);
}

}  // namespace

std::string ToUtf8(std::string_view text) { return std::string(text.substr(0, text.find('\0'))); }

std::string OsNameFromOsRelease(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    static constexpr std::string_view kKey = "PRETTY_NAME=";
    if (line.substr(0, kKey.size()) == kKey) {
      std::string name = UnquoteOsReleaseValue(line.substr(kKey.size()));
      // The first PRETTY_NAME line decides; an empty value there ends the search with the default.
      return name.empty() ? "Other" : name;
    }
    start = end + 1;
  }
  return "Other";
}

std::string GetOsName() {
  sys::Result<std::string> text = sys::ReadWholeFile("/etc/os-release");
  // The second path is tried only when the first cannot be read, not when it lacks the key.
  if (!text.ok()) text = sys::ReadWholeFile("/usr/lib/os-release");
  return OsNameFromOsRelease(text.value_or(""));
}

std::string OsVersionFromKernelRelease(std::string_view release) {
  unsigned major = 0, minor = 0;
  const std::string text(release);
  // Stops after the second number, so "6.1.0-13-amd64" gives "6.1". Both numbers must be present.
  // sscanf needs a terminated string, hence the copy.
  if (std::sscanf(text.c_str(), "%u.%u", &major, &minor) != 2) return "0.0";
  return std::to_string(major) + "." + std::to_string(minor);
}

std::string GetOsVersionString() {
  utsname names{};
  if (uname(&names) != 0) return "0.0";
  return OsVersionFromKernelRelease(names.release);
}

std::string ArchitectureFromMachine(std::string_view machine) {
  return machine == "x86_64" || machine == "ia64" ? "x64" : "x86";
}

std::string GetArchitecture() {
  utsname names{};
  if (uname(&names) != 0) return "x86";
  return ArchitectureFromMachine(names.machine);
}

std::string GetDefaultBrowser() {
  auto info = base::GObjectPtr<GAppInfo>::Adopt(g_app_info_get_default_for_uri_scheme("https"));
  if (!info) return "Other";
  // The name belongs to info, so it is copied into the returned string before info is released.
  const char* name = g_app_info_get_display_name(info.Get());
  return name ? name : "Other";
}

std::string MessageLocaleName() {
  std::string name = FirstSetVariable({"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"});
  // LANGUAGE may hold a priority list: "de:en" gives "de". Without a colon the whole name is kept.
  return name.substr(0, name.find(':'));
}

std::string RegionalLocaleName() { return FirstSetVariable({"LC_ALL", "LC_ADDRESS", "LC_MONETARY", "LANG"}); }

std::string GetCountryCode() {
  // A locale without a usable territory gives an empty one, which maps to -1.
  return std::to_string(GeoIdFromTerritory(TerritoryOfLocaleName(RegionalLocaleName())));
}

std::string NewGuidString() {
  unsigned char b[16];
  // A short read counts as failure, so a GUID is never built from partly uninitialised bytes.
  if (getrandom(b, sizeof b, 0) != static_cast<ssize_t>(sizeof b)) return "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX";
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4: random
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  // 32 digits, 4 hyphens and the terminating zero.
  char text[37];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}

std::int32_t GetUserUiLanguage() { return LanguageIndexFromLangId(LangIdFromLocaleName(MessageLocaleName())); }

}  // namespace env
