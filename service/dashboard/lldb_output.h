// What the service takes from lldb's text about an uploaded dump. The text
// is lldb's, but what it says (module paths, function names) came from the
// dump, so it is read as outside input: nothing here trusts its length or
// its form.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dashboard {

// `image list`: the first module's (the program's) build id in lower-case
// hex without dashes, and the path the dump gave it; empty when the text
// has no such line.
struct MainModule {
  std::string buildId;
  std::string path;
};
MainModule ParseMainModule(std::string_view imageList);

// `thread backtrace` of the thread that crashed.
struct Backtrace {
  std::string stopReason;           // "signal SIGSEGV"; empty: no thread line
  std::vector<std::string> frames;  // each frame's text after its address, innermost first
  std::string text;                 // the thread's line and its frames' lines, as lldb wrote them
};
Backtrace ParseBacktrace(std::string_view output);

// The innermost frame as the dashboard groups dumps by it: its text with
// every hexadecimal number (a pointer argument, an unnamed symbol's
// address), which differs from one crash to the next, written as "0x…".
std::string GroupingFrame(std::string_view frame);

}  // namespace dashboard
