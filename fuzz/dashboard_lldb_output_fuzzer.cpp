// Arbitrary text as lldb's output about an uploaded dump (whose module
// paths and names the dump chose): what the dashboard takes from it stays
// within its bounds and its form, and stays markup-free once escaped.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "service/dashboard/html_text.h"
#include "service/dashboard/lldb_output.h"

using fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  const dashboard::MainModule module = dashboard::ParseMainModule(text);
  if (!module.buildId.empty()) {
    Check(module.buildId.size() >= 16 && module.buildId.size() % 2 == 0);
    for (const char c : module.buildId) Check((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    Check(module.path.find('\n') == std::string::npos);
  } else {
    Check(module.path.empty());
  }

  const dashboard::Backtrace backtrace = dashboard::ParseBacktrace(text);
  Check(backtrace.frames.size() <= 200);
  for (const std::string& frame : backtrace.frames) {
    Check(frame.size() <= 2000);
    Check(frame.find('\n') == std::string::npos);
  }
  if (!backtrace.frames.empty()) Check(backtrace.text.rfind("* thread #", 0) == 0);

  const std::string grouped = dashboard::GroupingFrame(backtrace.frames.empty() ? text : backtrace.frames[0]);
  Check(dashboard::GroupingFrame(grouped) == grouped);

  for (const std::string* shown : {&grouped, &backtrace.text, &module.path}) {
    const std::string html = dashboard::HtmlEscape(*shown);
    Check(html.find_first_of("<>\"'") == std::string::npos);
  }
  return 0;
}
