// An uploaded minidump read by lldb: the crashed thread's backtrace, with
// the program's symbols from the release build's debug folder, found by the
// build id the dump records for the program.
//
// The folder is the one `cmake --build B --target installer` fills,
// B/debug: .build-id/xx/yyyy.debug, the program's debug information alone,
// which names the crashing frame. Where the shipped program is kept beside
// it as .build-id/xx/yyyy (the same layout, which debuggers look up too),
// lldb also has the unwind tables that the debug file leaves out, and the
// backtrace goes past the crashing frame.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace dashboard {

struct DumpReading {
  bool ok = false;
  std::string crashFrame;  // GroupingFrame of the innermost frame
  std::string backtrace;   // which symbols were used, then lldb's backtrace
  std::string reason;      // when !ok: why lldb could not read it
  // lldb itself could not be started (not installed, not in PATH): the
  // dump is not at fault and should be read again once lldb is there.
  bool debuggerMissing = false;
};

struct SymbolizerSettings {
  std::string lldbProgram = "lldb";
  std::string debugFolder;  // empty: no symbols but the system's own
  std::chrono::milliseconds timeLimit{60000};
};

// Runs lldb twice on the dump's bytes (handed over in memory: no file is
// written): once for the program's build id, once for the backtrace with
// that program's symbols. Blocks for as long as lldb takes, within the time
// limit each; any thread.
DumpReading ReadDump(std::string_view dumpBytes, const SymbolizerSettings& settings);

// The files of a build id in the folder: the program, else its debug file;
// empty when neither is there or the id is not lower-case hex.
std::string SymbolFileFor(const std::string& debugFolder, const std::string& buildId);

}  // namespace dashboard
