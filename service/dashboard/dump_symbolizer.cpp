/*
 * Turns a dump's bytes into a backtrace by running lldb on them twice. The first run lists the
 * modules, from which the program's build id is parsed; the id leads to a symbol file in the debug
 * folder, and the second run takes the backtrace with that file if there is one. Each step that
 * fails returns early with a reason. Only an lldb that did not start sets debuggerMissing, which
 * tells the caller to keep the dump waiting.
 */
#include "dump_symbolizer.h"

#include <sys/stat.h>

#include <vector>

#include "bounded_command.h"
#include "lldb_output.h"
#include "memory_file.h"

namespace dashboard {
namespace {

// Where lldb finds the dump: the descriptor the service hands it as its 3.
constexpr char kDumpInChild[] = "/proc/self/fd/3";

bool IsRegularFile(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

std::string BaseName(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// lldb's own words when it gave up: its first "error:" line.
std::string LldbError(const CommandOutcome& outcome) {
  if (!outcome.started) return outcome.failure;
  if (outcome.timedOut) return "lldb took longer than the time limit and was stopped";
  // The error stream is searched before the output. The text is cut from "error: " to the end of
  // its line; on a last line without a break, substr stops at the end of the text.
  for (const std::string* text : {&outcome.errors, &outcome.output}) {
    const std::size_t at = text->find("error: ");
    if (at != std::string::npos) return text->substr(at, text->find('\n', at) - at);
  }
  // ReadDump looks for the words "no backtrace" in this sentence, so the two must change together.
  return "lldb ended with status " + std::to_string(outcome.exitStatus) + " and no backtrace";
}

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again. An empty search text would match everywhere and never end, hence the early
// return.
void Replace(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty() || from == to) return;
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
}

}  // namespace

// The id's first two digits name the folder and the rest the file: "ab12cd" in /b/debug gives
// /b/debug/.build-id/ab/12cd, then the same with .debug. Allowing only hex digits keeps slashes
// and dots from a dump out of the path.
std::string SymbolFileFor(const std::string& debugFolder, const std::string& buildId) {
  if (debugFolder.empty() || buildId.size() < 4) return "";
  for (const char c : buildId)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return "";
  const std::string stem = debugFolder + "/.build-id/" + buildId.substr(0, 2) + "/" + buildId.substr(2);
  if (IsRegularFile(stem)) return stem;
  if (IsRegularFile(stem + ".debug")) return stem + ".debug";
  return "";
}

DumpReading ReadDump(std::string_view dumpBytes, const SymbolizerSettings& settings) {
  DumpReading reading;
  const sys::UniqueFd dump = MemoryFileWith("minidump", dumpBytes);
  if (!dump) {
    reading.reason = "no memory to hand the dump to lldb";
    return reading;
  }
  const CommandLimits limits{settings.timeLimit, 1 << 20};
  // No ~/.lldbinit: the account's own settings must not change what the
  // service reads.
  const std::vector<std::string> common = {settings.lldbProgram, "--batch", "--no-lldbinit"};

  // This run names no program file, since the build id that would find one is only learned from
  // its output.
  std::vector<std::string> listModules = common;
  listModules.insert(listModules.end(), {"-c", kDumpInChild, "-o", "image list"});
  const CommandOutcome modules = RunBoundedCommand(listModules, dump.Get(), limits);
  if (!modules.started) {
    reading.reason = modules.failure;
    reading.debuggerMissing = true;
    return reading;
  }
  const MainModule program = ParseMainModule(modules.output);
  if (program.buildId.empty()) {
    reading.reason = LldbError(modules);
    return reading;
  }

  const std::string symbols = SymbolFileFor(settings.debugFolder, program.buildId);
  std::vector<std::string> backtraceCommand = common;
  // A folder whose name lldb's quoting cannot carry is left out, said below.
  const bool folderUsable = !settings.debugFolder.empty() &&
                            settings.debugFolder.find_first_of("\"\\\n") == std::string::npos;
  // lldb carries out -O commands before it loads the files and -o commands after, so the search
  // path is set by the time the dump is opened.
  if (folderUsable)
    backtraceCommand.insert(backtraceCommand.end(),
                            {"-O", "settings set target.debug-file-search-paths \"" + settings.debugFolder + "\""});
  backtraceCommand.insert(backtraceCommand.end(), {"-c", kDumpInChild});
  if (!symbols.empty()) backtraceCommand.push_back(symbols);
  backtraceCommand.insert(backtraceCommand.end(), {"-o", "thread backtrace"});
  const CommandOutcome traced = RunBoundedCommand(backtraceCommand, dump.Get(), limits);
  Backtrace backtrace = ParseBacktrace(traced.output);
  if (backtrace.frames.empty()) {
    reading.reason = LldbError(traced);
    // An lldb that ended without an error line gives, for status 0, "lldb ended with status 0 and
    // no backtrace (no crashed thread with frames)".
    if (reading.reason.find("no backtrace") != std::string::npos || backtrace.stopReason.empty())
      reading.reason += " (no crashed thread with frames)";
    return reading;
  }

  // lldb names a module by the file it loaded; the dump's own name of the
  // program reads better than a build id.
  const std::string programName = BaseName(program.path);
  // With symbols from .build-id/ab/12cd.debug, "12cd.debug`main" becomes "tool`main" for a program
  // called tool. The backtick, which ends the module name in lldb's frames, keeps other text from
  // matching. The frames are changed as well as the text, and before GroupingFrame below, so that
  // crashFrame carries the program's name and not a piece of one build's id.
  if (!symbols.empty()) {
    Replace(backtrace.text, BaseName(symbols) + "`", programName + "`");
    for (std::string& frame : backtrace.frames) Replace(frame, BaseName(symbols) + "`", programName + "`");
  }
  // The first line of the stored backtrace says which symbols were used or why there were none, so
  // a reader can tell a missing debug folder from a build that is not in it.
  std::string header = "Program " + programName + ", build id " + program.buildId + ": ";
  if (!symbols.empty())
    header += "symbols from " + symbols;
  else if (settings.debugFolder.empty())
    header += "no debug folder is set, so no symbols of its own";
  else if (!folderUsable)
    header += "the debug folder's name holds a quote or backslash, which lldb cannot be given";
  else
    header += "not in " + settings.debugFolder + ", so no symbols of its own";
  reading.ok = true;
  // front() needs at least one frame, which the early return on an empty list guarantees.
  reading.crashFrame = GroupingFrame(backtrace.frames.front());
  reading.backtrace = header + "\n" + backtrace.text;
  return reading;
}

}  // namespace dashboard
