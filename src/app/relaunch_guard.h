// Decides the process's role. Without "run=1" the process is the launcher:
// it makes the run's folder (sys/run_folder.h), writes the program to run
// into it (its own image, or for the first stage the program it carries),
// runs the copy with its own arguments plus "run=1" and "shortcut=<its
// path>", waits for it, removes the folder with whatever the copy left
// there, even when the copy was killed, and is done. With "run=1" it is the
// installer.
//
// Main thread only, before any other thread exists.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sys/result.h"
#include "sys/run_folder.h"

namespace app {

// Writes the program the launcher runs into `copyPath`, a file that does not
// exist yet and that it creates itself (exclusively, executable). On
// failure it leaves no file there.
using CopyWriter = std::function<sys::Result<void>(const std::string& copyPath)>;

// True when this process is the installer and goes on; false when it has
// done the launcher's whole job (or failed at it) and must return 0. Ends the
// process with status 1 at once when "<executable>.local" exists and belongs
// to the user or root; another account's is ignored. The copy is of the
// running image.
bool RelaunchGuard();

// The ".local" refusal alone: ends the process with status 1 as above.
void StopWhenLocalFileSays();

// The launcher's job after the role is decided: the run folder, the copy
// named as the user's file (`userExecutable`'s last element) written there
// by `writeCopy`, started with `arguments` (ComposeChildArguments's), its
// name in kCopyNameVariable, termination signals forwarded while it runs,
// waited for, and the folder removed. Every failure is said on standard
// error; false then, true when the copy ran (whatever its status).
bool RunCopyAndWait(const std::string& userExecutable, const CopyWriter& writeCopy,
                    const std::vector<std::string>& arguments);

// The copy of the running image into `copyPath`, build/stub's CopyWriter.
sys::Result<void> CopyRunningImage(const std::string& copyPath);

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

// The same for a launcher whose own line already holds "run=1" (a program
// that always launches, started so by hand): no second "run=1", and the
// shortcut element only when the line names none, so that the copy still
// knows the user's file (its desktop launcher names it) and nothing twice.
std::vector<std::string> ComposeChildArgumentsOfRunLine(std::string_view launcherLine,
                                                        const std::string& userExecutable);

}  // namespace app
