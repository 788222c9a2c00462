// The applications that the product's setup asks to start once the
// installation is over. The setup writes one value per application, named
// "regApp..." and holding its command line, under the launch key: "Software\\"
// followed by the launch-on-exit key path that the setup was given on its
// command line (with the run's GUID in it). The installer reads them, deletes
// the run's key, then starts each program as the user.
//
// UI thread (the script's startRegApps and openInstalledProduct calls).
#pragma once

#include <string>
#include <vector>

#include "log/file_logger.h"
#include "sys/key_store.h"

namespace product {

// The launch key's value names that hold a command line begin with this,
// exactly and case-sensitively.
constexpr char kRegisteredAppPrefix[] = "regApp";
// The value names are read into a buffer of 50 characters: a name of 50
// characters or more ends the enumeration, and the values after it are not
// read.
constexpr std::size_t kValueNameBufferCharacters = 50;
// A command line is read into 2000 bytes of UTF-16 with its terminator, so at
// most 999 characters; a longer one is skipped.
constexpr std::size_t kCommandLineBufferBytes = 2000;

// Appends the command lines of the key's "regApp" values, in the order the
// store lists its values (name order). An unreadable key leaves the list as
// it was.
void CollectRegisteredApps(const sys::KeyStore& store, const std::string& keyPath, std::vector<std::string>& list);
void CollectRegisteredApps(const std::string& keyPath, std::vector<std::string>& list);

// The key that holds the run's key: everything before the character that
// precedes the first occurrence of runGuid in the launch key path, or
// "Software\\" when runGuid does not occur in it.
std::string RunKeyParentPath(const std::string& launchKeyPath, const std::string& runGuid);

// The script's startRegApps: collects the applications under "Software\\" +
// launchOnExitKey, deletes the run's key (silently kept without the rights
// to delete it), then starts each through the desktop, logging each start.
// `log` may be null.
void StartRegisteredApps(const sys::KeyStore& store, const std::string& launchOnExitKey, const std::string& runGuid,
                         logging::FileLogger* log);
void StartRegisteredApps(const std::string& launchOnExitKey, const std::string& runGuid, logging::FileLogger* log);

// The installed product's applications, for a run that finds the product
// installed already and is asked to open it: the "regApp..." values under
// the installed product's key (InstalledProductKey(productCode)), which
// setup writes as it writes the launch key's, started in the same way; the
// key is left as it is, for the next time. False when none is recorded.
bool StartInstalledApps(const sys::KeyStore& store, const std::string& productCode, logging::FileLogger* log);
bool StartInstalledApps(const std::string& productCode, logging::FileLogger* log);

}  // namespace product
