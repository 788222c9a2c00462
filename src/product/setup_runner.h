// The product's setup program: finding it in the unpacked package, its
// command line, starting it with administrative rights, waiting for it and
// turning its end into the result the page's install callback receives.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "pagecodes/install_result.h"

namespace logging {
class FileLogger;
}

namespace ostrel {

// The setup program's name in the package, whatever the platform.
inline constexpr char kSetupFileName[] = "setup.exe";
// The file that setup writes beside itself.
inline constexpr char kSetupXmlLogName[] = "log.txt.xml";

// The value after the first "LAUNCHONEXIT=": up to the first blank outside
// double quotes (a blank between a quote and its partner belongs to the
// value, and the quotes stay in it), else to the end of the line. Quotes
// later on the line, such as those around the appended log path, are no part
// of the value, so the key never swallows the rest of the command line.
// Its start, or -1 without "LAUNCHONEXIT=" (then `value` is left alone).
std::ptrdiff_t ExtractLaunchOnExitValue(const std::string& commandLine, std::string& value);

// The result for the page: completed for exit status 0 or 194 (the low
// byte of "success, reboot required"), cancelled by the user for 66, failed
// for 67, another installation runs for 82, another error for any other
// status and for a death by a signal. `waitStatus` as waitpid gives it: an
// exit status has only the low 8 bits of the codes that setup programs end
// with.
pagecodes::InstallResult MapSetupExitCode(int waitStatus);

struct SetupCommandLine {
  std::string commandLine;
  // The launch-on-exit key with the run's GUID in it; empty when the line
  // names none.
  std::string launchOnExitKey;
};

// The setup's parameters from the given ones: the first "$LOGFILE$" becomes
// the quoted log path (without one, " /L*v " and the quoted log path are
// appended), the first "$GUID$" inside the LAUNCHONEXIT= value becomes the
// run GUID, the first "$STUBPATH$" the quoted stub path. Paths are quoted as
// the splitting rules read them back whole, whatever they hold.
SetupCommandLine ComposeSetupCommandLine(const std::string& commandLine, const std::string& setupLogPath,
                                         const std::string& runGuid, const std::string& stubPath);

struct SetupRequest {
  // Where the package was unpacked; setup.exe is looked for in its tree.
  std::string unzipFolder;
  // The pass-through parameters, a blank, then the page's parameters.
  std::string commandLine;
  // Where the setup log goes; empty: beside setup.exe.
  std::string setupLogFolder;
  std::string runGuid;
  // The path of the executable the user started; may be empty.
  std::string stubPath;
  // May be null: nothing is logged.
  logging::FileLogger* log = nullptr;
  // Called once setup shows a window of its own (at the latest when it
  // ends), so that the installer's window can make way for it.
  std::function<void()> hideWindow;
  // Called with the setup log path, then the setup XML log path, once setup
  // runs, for the error report's list of files.
  std::function<void(const std::string&)> addLogFile;
};

struct SetupOutcome {
  // The result for the page: MapSetupExitCode's, or failed when setup.exe
  // was not found or did not start (the user not authorised or the prompt
  // dismissed).
  pagecodes::InstallResult result = pagecodes::InstallResult::kFailed;
  std::string launchOnExitKey;
};

// Runs the whole installation step and blocks until setup has ended.
// Thread: the install worker; the callbacks run on it too.
SetupOutcome RunSetup(const SetupRequest& request);

}  // namespace ostrel
