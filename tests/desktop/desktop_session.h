// A desktop session of the tests' own, set up before GLib reads anything
// (it keeps the XDG folders it first sees): home, configuration and data
// folders in a scratch folder, a test handler application that is the
// default for https and for plain text, and a program that records how it
// was started. Processes started by the code under test inherit our
// environment, so STUBTEST_OUT tells them where to write their record.
#pragma once

#include <string>
#include <vector>

namespace install_tests {

struct DesktopSession {
  std::string root;       // everything below lives here; mode 0755
  std::string home;       // $HOME
  std::string config;     // $XDG_CONFIG_HOME (mimeapps.list; user-dirs.dirs when a test writes one)
  std::string data;       // $XDG_DATA_HOME (applications/; the launcher's icon)
  std::string private_;   // our current folder, standing for the installer's private folder
  std::string handler;    // the test handler application's program
  std::string recorder;   // a copy of the recording program for tests to place anywhere
  std::string openerBin;  // a folder holding a recording "xdg-open"
};

const DesktopSession& Session();

// The text of the recording program: a shell script that writes its current
// folder, its parent's process id, $0 and its arguments, each ended by a
// NUL, into "$STUBTEST_OUT", whole (written beside and renamed).
extern const char kRecorderScript[];

void WriteExecutable(const std::string& path, const std::string& text);

struct Record {
  std::string folder;
  long parent = 0;
  std::vector<std::string> argv;  // $0 first
};

// Waits (polling, at most `seconds`) for the record at `path`; false when
// none came. A check that nothing started waits briefly: the launch under
// test has returned by then, and a start it handed over shows within that.
bool WaitForRecord(const std::string& path, Record& record, double seconds = 10);

// The physical path of an existing folder.
std::string RealPath(const std::string& path);

}  // namespace install_tests
