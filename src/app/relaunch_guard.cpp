#include "app/relaunch_guard.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/command_line.h"
#include "sys/file_io.h"
#include "sys/process.h"
#include "sys/run_folder.h"
#include "sys/temp_folders.h"

namespace app {

namespace {

// The image this process runs, whatever the user's path names by now: the
// file there may have been replaced since it was started.
constexpr char kRunningImage[] = "/proc/self/exe";

// A file may be named with quotes or end in a backslash; quoted as the
// command line quotes any element, such a name cannot close the value early
// and add arguments of its own.
std::string ShortcutArgument(const std::string& userExecutable) { return "shortcut=" + QuoteArgument(userExecutable); }

// On Windows "<executable>.local" makes the loader take the program's
// libraries from beside it, and the program refuses to run with one. No
// loader here reads such a file; the refusal stays as what it has become, a
// switch that keeps the program from running, but only in the hands of the
// user and root: a shared folder such as /tmp lets any account put a file
// beside the program, and another account's file (or link, judged by its
// own owner) must not stop this user's installer.
bool LocalFileStopsTheProgram(const std::string& userExecutable) {
  struct stat st;
  if (userExecutable.empty() || lstat((userExecutable + ".local").c_str(), &st) != 0) return false;
  return st.st_uid == geteuid() || st.st_uid == 0;
}

}  // namespace

std::string ComposeChildCommandLine(std::string_view launcherLine, const std::string& userExecutable) {
  std::string line(launcherLine.substr(ProgramNameLength(launcherLine)));
  line += " run=1 ";
  line += ShortcutArgument(userExecutable);
  return line;
}

std::vector<std::string> ComposeChildArgumentsOfRunLine(std::string_view launcherLine,
                                                        const std::string& userExecutable) {
  std::vector<std::string> arguments = ComposeChildArguments(launcherLine, userExecutable);
  // The line's own "run=1" is already there; its shortcut, if it has one,
  // is the caller's word on the user's file and stays the only one.
  const std::string shortcut = std::move(arguments.back());
  arguments.pop_back();
  arguments.pop_back();
  std::string named;
  if (!FindShortcutArgument({arguments.begin() + 1, arguments.end()}, named)) arguments.push_back(shortcut);
  return arguments;
}

std::vector<std::string> ComposeChildArguments(std::string_view launcherLine, const std::string& userExecutable) {
  std::vector<std::string> arguments = SplitCommandLine(launcherLine.substr(ProgramNameLength(launcherLine)));
  // The line has no program name; the array's first element is only what
  // process lists show for the copy, the name the user's file has.
  arguments.front() = userExecutable.substr(userExecutable.rfind('/') + 1);
  arguments.emplace_back("run=1");
  // The copy rebuilds its command line from these. Handed over still quoted,
  // the shortcut is kept there as written; the bare path could instead be
  // taken as text whose own quotes act as quotes.
  arguments.push_back(ShortcutArgument(userExecutable));
  return arguments;
}

void StopWhenLocalFileSays() {
  if (LocalFileStopsTheProgram(GetModulePath())) _exit(1);
}

sys::Result<void> CopyRunningImage(const std::string& copyPath) {
  return sys::CopyFileExclusive(kRunningImage, copyPath);
}

bool RunCopyAndWait(const std::string& userExecutable, const CopyWriter& writeCopy,
                    const std::vector<std::string>& arguments) {
  const sys::Result<std::unique_ptr<sys::RunFolder>> runFolder = sys::RunFolder::Create();
  if (!runFolder.ok()) {
    // No private folder of our own: nothing may be copied, started or
    // deleted. The user still deserves to know why nothing happened.
    const sys::Result<std::string> temp = sys::GetTempFolder();
    std::fprintf(stderr, "stub: no private temporary folder could be made under %s\n",
                 temp.ok() ? temp.value().c_str() : "$TMPDIR or /tmp");
    return false;
  }

  // The run folder goes when runFolder does: with the copy ended, killed or
  // crashed, this process is its last holder.
  const std::string& folder = runFolder.value()->path();
  const std::size_t slash = userExecutable.rfind('/');
  const std::string copyPath = folder + userExecutable.substr(slash == std::string::npos ? 0 : slash + 1);
  const sys::Result<void> copied = writeCopy(copyPath);
  if (!copied.ok()) {
    std::fprintf(stderr, "stub: could not write %s's program to %s: %s\n", userExecutable.c_str(), copyPath.c_str(),
                 copied.ErrorText().c_str());
    return false;
  }
  sys::SpawnOptions options;
  options.workingFolder = folder;
  options.forwardTerminationSignals = true;
  // Only the copy reads it: this process starts nothing else.
  ::setenv(kCopyNameVariable, arguments.front().c_str(), 1);
  const sys::Result<int> ended = sys::SpawnAndWait(copyPath, arguments, options);
  if (!ended.ok()) {
    std::fprintf(stderr, "stub: could not start %s: %s\n", copyPath.c_str(), ended.ErrorText().c_str());
    return false;
  }
  return true;
}

bool RelaunchGuard() {
  StopWhenLocalFileSays();
  if (HasRunArgument(GetArguments())) return true;
  const std::string userExecutable = GetModulePath();
  static_cast<void>(
      RunCopyAndWait(userExecutable, CopyRunningImage, ComposeChildArguments(GetCommandLine(), userExecutable)));
  return false;
}

std::unique_ptr<sys::RunFolder> TakeInstallerRunFolder() {
  const std::string image = GetModulePath();
  const std::size_t slash = image.rfind('/');
  if (slash != std::string::npos) {
    if (auto launchers = sys::RunFolder::Join(image.substr(0, slash)); launchers.ok())
      return std::move(launchers).value();
  }
  return sys::RunFolder::Create().value_or(nullptr);
}

}  // namespace app
