#include "sys/xdg_user_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <vector>

#include "sys/file_io.h"

namespace sys {

Result<std::string> HomeFolder() {
  // The shell's "~" and "$HOME": the variable when set, else the account's
  // home from the password database. A relative one would name a folder
  // below our private working folder.
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') return std::string(home);
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r returns its error rather than setting errno.
  if (const int error = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found); error != 0) {
    return Errno(error);
  }
  if (found && found->pw_dir && found->pw_dir[0] != 0) return std::string(found->pw_dir);
  return Errno(ENOENT);
}

namespace {

// The value of one `XDG_NAME_DIR="..."` line, or nothing when the line is
// not an assignment of that name in a form the file may use.
std::optional<std::string> ParseAssignment(std::string_view line, std::string_view key, const std::string& home) {
  std::size_t at = line.find_first_not_of(" \t");
  if (at == std::string_view::npos || line.compare(at, key.size(), key) != 0) return std::nullopt;
  at += key.size();
  if (at + 1 >= line.size() || line[at] != '=' || line[at + 1] != '"') return std::nullopt;
  at += 2;
  std::string value;
  bool closed = false;
  for (; at < line.size(); ++at) {
    const char c = line[at];
    if (c == '"') {
      closed = true;
      break;
    }
    // Inside double quotes the shell drops a backslash only before these.
    if (c == '\\' && at + 1 < line.size() && std::string_view("\"\\$`").find(line[at + 1]) != std::string_view::npos) {
      value += line[++at];
      continue;
    }
    value += c;
  }
  if (!closed) return std::nullopt;
  static constexpr std::string_view kHome = "$HOME";
  if (value.compare(0, kHome.size(), kHome) == 0 && (value.size() == kHome.size() || value[kHome.size()] == '/')) {
    if (home.empty() || home[0] != '/') return std::nullopt;
    return home + value.substr(kHome.size());
  }
  // Relative paths and other expansions are not among the file's forms.
  if (value.empty() || value[0] != '/') return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::string> FindUserDirAssignment(std::string_view text, std::string_view name,
                                                 const std::string& home) {
  const std::string key = "XDG_" + std::string(name) + "_DIR";
  std::optional<std::string> found;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (auto value = ParseAssignment(line, key, home)) found = std::move(value);
  }
  return found;
}

Result<std::string> XdgUserDir(std::string_view name) {
  const Result<std::string> homeFolder = HomeFolder();
  // Without a home, only absolute paths of the file or the environment count.
  const std::string home = homeFolder.value_or(std::string());
  const std::string key = "XDG_" + std::string(name) + "_DIR";

  std::string configHome;
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config)
    configHome = config;
  else if (!home.empty())
    configHome = home + "/.config";

  std::optional<std::string> found;
  if (!configHome.empty()) {
    if (const auto text = ReadWholeFile(configHome + "/user-dirs.dirs"); text.ok())
      found = FindUserDirAssignment(text.value(), name, home);
  }
  if (found) return *found;
  if (const char* fromEnvironment = std::getenv(key.c_str()); fromEnvironment && fromEnvironment[0] == '/') {
    return std::string(fromEnvironment);
  }
  if (!homeFolder.ok()) return Errno(homeFolder.error());
  return name == "DESKTOP" ? home + "/Desktop" : home;
}

namespace {

// A relative value would name a folder below whatever our current folder is
// (the private folder that goes with us): it is ignored.
Result<std::string> XdgBaseFolder(const char* variable, const char* belowHome) {
  if (const char* value = std::getenv(variable); value && value[0] == '/') return std::string(value);
  SYS_TRY_ASSIGN(const std::string home, HomeFolder());
  return home + belowHome;
}

}  // namespace

Result<std::string> XdgCacheHome() { return XdgBaseFolder("XDG_CACHE_HOME", "/.cache"); }

Result<std::string> XdgDataHome() { return XdgBaseFolder("XDG_DATA_HOME", "/.local/share"); }

}  // namespace sys
