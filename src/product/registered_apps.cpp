#include "product/registered_apps.h"

#include <string_view>

#include "app/command_line.h"
#include "com/utf16.h"
#include "desktop/desktop_shell_launch.h"
#include "product/installed_version.h"

namespace product {
namespace {

constexpr char kSoftwareKey[] = "Software\\";

// Each command line started through the desktop, each start logged after
// `what`.
void LaunchEach(const std::vector<std::string>& commandLines, const char* what, logging::FileLogger* log) {
  for (const std::string& commandLine : commandLines) {
    const std::vector<std::string> argv = app::SplitCommandLine(commandLine);
    if (argv.empty()) continue;
    // Joined without quotes again: an argument that held blanks arrives as
    // several, as the started program has always received them.
    std::string parameters;
    for (std::size_t i = 1; i < argv.size(); ++i) parameters += " " + argv[i];
    const com::HRESULT hr = desktop::LaunchViaDesktopShell(argv[0], parameters);
    if (log) log->Debug("%s: %s with result %s", what, commandLine.c_str(), com::SUCCEEDED(hr) ? "success" : "failed");
  }
}

}  // namespace

void CollectRegisteredApps(const sys::KeyStore& store, const std::string& keyPath, std::vector<std::string>& list) {
  const sys::Result<std::vector<std::string>> names = store.ListValues(keyPath);
  if (!names.ok()) return;
  for (const std::string& name : names.value()) {
    if (com::Utf16Length(name) >= kValueNameBufferCharacters) break;
    if (name.compare(0, sizeof kRegisteredAppPrefix - 1, kRegisteredAppPrefix) != 0) continue;
    // A UTF-16 unit takes at most three UTF-8 bytes; the exact limit is
    // counted in UTF-16 below.
    const sys::Result<std::string> value = store.GetValue(keyPath, name, 3 * (kCommandLineBufferBytes / 2));
    if (!value.ok()) continue;
    const std::string& commandLine = value.value();
    if ((com::Utf16Length(commandLine) + 1) * 2 > kCommandLineBufferBytes) continue;
    // The text up to its terminator, as a string value is read.
    list.push_back(commandLine.substr(0, commandLine.find('\0')));
  }
}

void CollectRegisteredApps(const std::string& keyPath, std::vector<std::string>& list) {
  CollectRegisteredApps(sys::KeyStore(sys::MachineKeyStoreRoot()), keyPath, list);
}

std::string RunKeyParentPath(const std::string& launchKeyPath, const std::string& runGuid) {
  const std::size_t at = launchKeyPath.find(runGuid);
  if (at == std::string::npos) return kSoftwareKey;
  return launchKeyPath.substr(0, at == 0 ? 0 : at - 1);
}

void StartRegisteredApps(const sys::KeyStore& store, const std::string& launchOnExitKey, const std::string& runGuid,
                         logging::FileLogger* log) {
  if (log) log->Debug("QKStartRegApps");
  const std::string launchKeyPath = kSoftwareKey + launchOnExitKey;
  std::vector<std::string> commandLines;
  CollectRegisteredApps(store, launchKeyPath, commandLines);

  // Before anything starts, so that a second call starts nothing. Without
  // root's rights the key stays, as it does for a user on HKLM. An empty GUID
  // would name the parent key itself, which is never the run's to delete.
  if (!runGuid.empty()) static_cast<void>(store.DeleteKey(RunKeyParentPath(launchKeyPath, runGuid) + "\\" + runGuid));

  LaunchEach(commandLines, "QKStartRegApps", log);
}

void StartRegisteredApps(const std::string& launchOnExitKey, const std::string& runGuid, logging::FileLogger* log) {
  StartRegisteredApps(sys::KeyStore(sys::MachineKeyStoreRoot()), launchOnExitKey, runGuid, log);
}

bool StartInstalledApps(const sys::KeyStore& store, const std::string& productCode, logging::FileLogger* log) {
  std::vector<std::string> commandLines;
  if (IsProductCode(productCode)) CollectRegisteredApps(store, InstalledProductKey(productCode), commandLines);
  if (log) log->Debug("QKOpenInstalledProduct: %zu applications recorded", commandLines.size());
  LaunchEach(commandLines, "QKOpenInstalledProduct", log);
  return !commandLines.empty();
}

bool StartInstalledApps(const std::string& productCode, logging::FileLogger* log) {
  return StartInstalledApps(sys::KeyStore(sys::MachineKeyStoreRoot()), productCode, log);
}

}  // namespace product
