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
inline BrowserRun RunHeadlessChromiumOnce(const std::string& what, const std::string& url,
                                          const std::vector<std::string>& extra) {
  testing_support::ScratchFolder profile;
  // No bus of anyone's: the tests beside it start and stop system buses of
  // their own at the system bus's address.
  std::string command = "DBUS_SESSION_BUS_ADDRESS=disabled: DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent "
                        "timeout 120 chromium --enable-logging=stderr --headless --disable-gpu --no-first-run --disable-background-networking "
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

// Once more when the browser itself died of a signal (seen once in a whole
// parallel test run on a loaded machine: an abort with nothing logged),
// since that says nothing of the page; the first run's exit and log are
// kept in the second's log. Any other failure is the page's.
inline BrowserRun RunHeadlessChromium(const std::string& what, const std::string& url,
                                      const std::vector<std::string>& extra = {}) {
  BrowserRun first = RunHeadlessChromiumOnce(what, url, extra);
  if (first.exitCode < 128) return first;
  BrowserRun second = RunHeadlessChromiumOnce(what, url, extra);
  second.log = "the first run ended with " + std::to_string(first.exitCode) + ", its log:\n" + first.log +
               "\nthe second run's log:\n" + second.log;
  return second;
}

}  // namespace dashboard
