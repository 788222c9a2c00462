// Decides the process's role. Without "run=1" the process is the launcher:
// it copies the executable into a fresh private folder, runs the copy with
// its own arguments plus "run=1" and "shortcut=<its path>", waits for it,
// deletes the folder and is done. With "run=1" it is the installer.
//
// Main thread only, before any other thread exists.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace app {

// True when this process is the installer and goes on; false when it has
// done the launcher's whole job (or failed at it) and must return 0. Ends the
// process with status 1 at once when "<executable>.local" exists.
bool RelaunchGuard();

// The copy's command line: the launcher's line after its program name (its
// leading blank kept), then ` run=1 shortcut="<userExecutable>"`, the path
// quoted as QuoteArgument does.
std::string ComposeChildCommandLine(std::string_view launcherLine, const std::string& userExecutable);

// The copy's argument array: an empty program name, the launcher's
// arguments, "run=1", and the shortcut element as it is written in the line
// above, quotes included, for the copy's own rebuilt line to keep as it is.
std::vector<std::string> ComposeChildArguments(std::string_view launcherLine, const std::string& userExecutable);

}  // namespace app
