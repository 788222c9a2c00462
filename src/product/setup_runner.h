// The product's setup program: its command line, the start of the root
// side that verifies the package again as root and runs setup from a folder
// of its own, the wait for it, the user's copies of setup's logs and the
// result the page's install callback receives.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pagecodes/install_result.h"
#include "product/failure_reason.h"
#include "rootside/root_setup_request.h"
#include "rootside/sha256_digest.h"

namespace logging {
class FileLogger;
}

namespace product {

using rootside::kSetupFileName;
using rootside::kSetupXmlLogName;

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
  // The package as the download verified it, and the SHA-256 computed over
  // it then; without a digest nothing is started.
  std::string packagePath;
  std::optional<rootside::Sha256> packageSha256;
  // The publisher's signed statement about the package as the download
  // received it, passed on to the root side, which checks it again as
  // root; empty without one.
  std::vector<std::uint8_t> publisherStatement;
  // What the statement was checked for: the edition's product code and the
  // installed version (empty: none).
  std::string statementProductCode;
  std::string statementInstalledVersion;
  // The pass-through parameters, a blank, then the page's parameters.
  std::string commandLine;
  // Where the user's copies of setup's logs go; empty: nowhere.
  std::string setupLogFolder;
  std::string runGuid;
  // The path of the executable the user started; may be empty.
  std::string stubPath;
  // The program that runs as root in its root-setup role; empty: the
  // running image (tests name build/stub, since a test program has no such
  // role).
  std::string rootSideProgram;
  // May be null: nothing is logged.
  logging::FileLogger* log = nullptr;
  // Called once setup shows a window of its own (at the latest when it
  // ends), so that the installer's window can make way for it.
  std::function<void()> hideWindow;
  // Called with the paths of the user's copies of the setup log, then of
  // the setup XML log, once setup runs, for the error report's list of
  // files; the copies are written when setup has ended.
  std::function<void(const std::string&)> addLogFile;
};

struct SetupOutcome {
  // The result for the page: MapSetupExitCode's, or failed when setup did
  // not start (no verified package, the user not authorised or the prompt
  // dismissed, the root side refusing the package).
  pagecodes::InstallResult result = pagecodes::InstallResult::kFailed;
  // What the page tells the user: setup failed (it ran and ended with
  // neither success, a cancel nor another installation running), the rights
  // were refused (the prompt dismissed, or not authorised), no
  // authentication agent to ask; kNone for everything else.
  FailureReason failure = FailureReason::kNone;
  std::string launchOnExitKey;
};

// Runs the whole installation step and blocks until setup has ended.
// Thread: the install worker; the callbacks run on it too.
SetupOutcome RunSetup(const SetupRequest& request);

}  // namespace product
