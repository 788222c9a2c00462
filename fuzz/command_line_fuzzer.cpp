// Splits arbitrary command lines, and checks that arbitrary argument arrays
// survive being rebuilt into one line and split again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/relaunch_guard.h"
#include "fuzz_check.h"

using fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  const auto elements = app::SplitCommandLine(text);
  Check(!elements.empty());
  Check(app::ProgramNameLength(text) <= text.size());
  app::PassthroughParametersOf(text);
  const std::string child = app::ComposeChildCommandLine(text, "/home/user/stub");

  // The same bytes read as an argument array, one element per line.
  std::vector<std::string> argv;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    argv.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  const std::string line = app::BuildCommandLine(argv);
  const auto back = app::SplitCommandLine(line);
  Check(back.size() == argv.size());
  for (std::size_t k = 1; k < argv.size() && k < back.size(); ++k) {
    // Elements with quotes may be taken as typed Windows text; every other
    // element comes back byte for byte.
    if (argv[k].find('"') == std::string::npos)
      Check(back[k] == argv[k]);
    else
      Check(app::SplitCommandLine("p " + argv[k]).size() == 2 || back[k] == argv[k]);
  }
  // The relaunched copy always sees its "run=1" and its shortcut, whatever
  // the launcher's arguments and its own file name (the first line here)
  // were: in the line composed for it, and in the line it records from the
  // array it is started with. Nor can the name change the pass-through
  // parameters that an ordinary name leaves.
  const std::string& stubPath = argv[0];
  for (const auto& childArgv :
       {app::SplitCommandLine(app::ComposeChildCommandLine(line, stubPath)),
        app::SplitCommandLine(app::ProcessCommandLineOf(app::ComposeChildArguments(line, stubPath), true))}) {
    Check(childArgv.size() >= 3);
    Check(childArgv[childArgv.size() - 2] == "run=1");
    Check(childArgv.back() == "shortcut=" + stubPath);
  }
  // The copy's own line, as it records it: its argv[0], the user's file
  // name, only names it in process lists.
  const auto passthroughWith = [&](const std::string& path) {
    return app::PassthroughParametersOf(app::ProcessCommandLineOf(app::ComposeChildArguments(line, path), true));
  };
  Check(passthroughWith(stubPath) == passthroughWith("/home/user/stub"));
  return 0;
}
