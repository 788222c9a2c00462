// Debian's Chromium, headless, as the dashboard's tests drive it: each run
// with a fresh empty profile and none of the browser's own traffic
// (background networking, component updates, sync), so that what it loads
// is the page and nothing else. The sandbox needs an ordinary account:
// as root (CI) it is turned off, never otherwise.
#pragma once

#include <unistd.h>

#include <string>
#include <vector>

#include "support/run_command.h"
#include "support/scratch_folder.h"

namespace dashboard {

struct BrowserRun {
  int exitCode = -1;
  std::string output;  // standard output: for --dump-dom the DOM as serialized after the load
  std::string log;     // standard error: Chromium's log, for a failure's message
};

// `what` is "--dump-dom" or "--screenshot=PATH"; `url` may carry
// credentials ("http://user:password@host/..."), which Chromium answers a
// Basic challenge with.
inline BrowserRun RunHeadlessChromium(const std::string& what, const std::string& url,
                                      const std::vector<std::string>& extra = {}) {
  testing_support::ScratchFolder profile;
  std::string command = "timeout 120 chromium --headless --disable-gpu --no-first-run --disable-background-networking "
                        "--disable-component-update --disable-sync --user-data-dir='" + profile.path() + "'";
  if (geteuid() == 0) command += " --no-sandbox";
  for (const std::string& e : extra) command += " " + e;
  command += " " + what + " '" + url + "'";
  testing_support::ScratchFolder captured;  // beside the profile, which starts empty
  const std::string out = captured / "out", log = captured / "log";
  const testing_support::CommandResult result =
      testing_support::RunCommand(command + " >'" + out + "' 2>'" + log + "'");
  return {result.exitCode, testing_support::ReadTextFile(out), testing_support::ReadTextFile(log)};
}

}  // namespace dashboard
