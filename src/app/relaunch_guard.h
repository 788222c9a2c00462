// Decides the process's role. Without "run=1" the process is the launcher:
// it makes the run's folder (sys/run_folder.h), copies the executable into
// it, runs the copy with its own arguments plus "run=1" and
// "shortcut=<its path>", waits for it, removes the folder with whatever the
// copy left there, even when the copy was killed, and is done. With "run=1"
// it is the installer.
//
// Main thread only, before any other thread exists.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sys/run_folder.h"

namespace app {

// True when this process is the installer and goes on; false when it has
// done the launcher's whole job (or failed at it) and must return 0. Ends the
// process with status 1 at once when "<executable>.local" exists and belongs
// to the user or root; another account's is ignored.
bool RelaunchGuard();

// The installer's run folder, in which it makes every private folder: the
// launcher's, which the copy runs from, shared with the launcher; or one of
// its own when the installer was started some other way (run=1 by hand).
// Null when neither can be had: the private folders then go straight into
// the temporary folder. Call it before any private folder is made and keep
// it until the last one is gone.
std::unique_ptr<sys::RunFolder> TakeInstallerRunFolder();

// The copy's command line: the launcher's line after its program name (its
// leading blank kept), then ` run=1 shortcut="<userExecutable>"`, the path
// quoted as QuoteArgument does.
std::string ComposeChildCommandLine(std::string_view launcherLine, const std::string& userExecutable);

// The copy's argument array: the user's file name (the copy's own, which
// process lists show), the launcher's arguments, "run=1", and the shortcut
// element as it is written in the line above, quotes included, for the
// copy's own rebuilt line to keep as it is. The copy's command line leaves
// the file name out (ProcessCommandLineOf; the launcher names it in
// kCopyNameVariable), as the line above has none.
std::vector<std::string> ComposeChildArguments(std::string_view launcherLine, const std::string& userExecutable);

}  // namespace app
