#include "app/relaunch_guard.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "app/command_line.h"
#include "sys/temp_folders.h"
#include "sys/file_io.h"
#include "sys/process.h"

namespace app {

std::string ComposeChildCommandLine(std::string_view launcherLine, const std::string& userExecutable) {
  std::string line(launcherLine.substr(ProgramNameLength(launcherLine)));
  line += " run=1 shortcut=\"";
  line += userExecutable;
  line += '"';
  return line;
}

bool RelaunchGuard() {
  const std::string userExecutable = GetModulePath();
  struct stat st;
  if (!userExecutable.empty() && lstat((userExecutable + ".local").c_str(), &st) == 0) _exit(1);

  if (HasRunArgument(GetArguments())) return true;

  std::string folder;
  if (!sys::GetTempFolder(folder) || !sys::CreateUniqueFolder(folder)) {
    // No private folder of our own: nothing may be copied, started or
    // deleted. The user still deserves to know why nothing happened.
    std::fprintf(stderr, "stub: no private temporary folder could be made under %s\n",
                 folder.empty() ? "$TMPDIR or /tmp" : folder.c_str());
    return false;
  }

  const std::size_t slash = userExecutable.rfind('/');
  const std::string copyPath = folder + userExecutable.substr(slash == std::string::npos ? 0 : slash + 1);
  if (sys::CopyFileExclusive(userExecutable, copyPath)) {
    const std::string childLine = ComposeChildCommandLine(GetCommandLine(), userExecutable);
    sys::SpawnOptions options;
    options.workingFolder = folder;
    options.forwardTerminationSignals = true;
    if (!sys::SpawnAndWait(copyPath, SplitCommandLine(childLine), options)) {
      std::fprintf(stderr, "stub: could not start %s: %s\n", copyPath.c_str(), std::strerror(errno));
    }
  } else {
    std::fprintf(stderr, "stub: could not copy %s to %s: %s\n", userExecutable.c_str(), copyPath.c_str(),
                 std::strerror(errno));
  }
  sys::DeleteFolderTree(folder);
  return false;
}

}  // namespace app
