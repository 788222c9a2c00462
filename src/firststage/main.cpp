// The first stage: what a person starts. It links nothing of the desktop's
// window libraries, so the dynamic loader accepts it on any system with
// glibc, GLib and libcurl; it checks that every library the program it
// carries needs loads here, and only then runs that program as build/stub's
// launcher runs its copy: written into the run's private folder under the
// user's file name, started with "run=1" and "shortcut=", waited for, and
// the folder removed. When a library is missing, the person is told which
// and the run is reported (missing_libraries_notice.h).
//
// "run=1" given by hand: the first stage is never the installer itself, so
// it launches all the same, handing its arguments on as they are (the
// copy sees one "run=1", and the shortcut names the user's file unless the
// line named one).
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "analytics/entry_report_host.h"
#include "app/command_line.h"
#include "app/relaunch_guard.h"
#include "firststage/carried_program.h"
#include "firststage/library_check.h"
#include "firststage/missing_libraries_notice.h"
#include "firststage/needed_libraries.h"
#include "sys/file_io.h"
#include "sys/result.h"
#include "sys/unique_fd.h"

namespace {

int SayDamaged(const char* what) {
  std::fprintf(stderr, "stub: this installer is damaged (%s). Please download it again.\n", what);
  return 1;
}

// The copy, written from the carried bytes, which go once written: the
// process that waits for the copy keeps no second image of it.
app::CopyWriter WriterOf(std::string& program) {
  return [&program](const std::string& copyPath) -> sys::Result<void> {
    sys::UniqueFd out(open(copyPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700));
    if (!out) return sys::LastErrno();
    sys::Result<void> written = sys::WriteAll(out.Get(), program.data(), program.size());
    // A failed close may be the write that did not reach the disk.
    const sys::Result<void> closed = sys::CheckCall(close(out.Release()));
    if (written.ok()) written = closed;
    if (!written.ok()) unlink(copyPath.c_str());
    std::string().swap(program);
    return written;
  };
}

}  // namespace

int main(int argc, char** argv) {
  app::SetProcessArguments(argc, argv);
  app::StopWhenLocalFileSays();

  std::optional<std::string> program;
  if (const sys::UniqueFd self(open("/proc/self/exe", O_RDONLY | O_CLOEXEC)); self)
    program = firststage::ReadCarriedProgram(self.Get());
  if (!program) return SayDamaged("the program it carries is missing");
  const std::optional<std::vector<std::string>> needed = firststage::ReadNeededLibraries(*program);
  if (!needed) return SayDamaged("the program it carries is no program of this system");

  if (const auto missing = firststage::FindMissingLibraries(*needed); !missing.empty()) {
    firststage::TellLibrariesMissing(missing, analytics::EntryReportHost());
    return 1;
  }

  const std::string userExecutable = app::GetModulePath();
  const std::vector<std::string> arguments =
      app::HasRunArgument(app::GetArguments())
          ? app::ComposeChildArgumentsOfRunLine(app::GetCommandLine(), userExecutable)
          : app::ComposeChildArguments(app::GetCommandLine(), userExecutable);
  return app::RunCopyAndWait(userExecutable, WriterOf(*program), arguments) ? 0 : 1;
}
