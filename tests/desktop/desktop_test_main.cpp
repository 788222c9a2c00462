// The launches under test reach real desktop machinery (GIO's default
// handlers, desktop entries): the session they see is set up here, before
// any test, and before GLib could cache a folder of the machine's own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "desktop/desktop_session.h"
#include "support/scratch_folder.h"

namespace install_tests {
namespace {

// Filled by main before the tests run and only read afterwards, through Session(). Its strings are
// empty until then, so static initializers must not use it.
DesktopSession gSession;

}  // namespace

const DesktopSession& Session() { return gSession; }

// With STUBTEST_OUT unset or empty, ":?" ends the script before it writes anything. printf repeats
// its format for each argument, so any number of them fits.
const char kRecorderScript[] =
    "#!/bin/sh\n"
    "out=\"${STUBTEST_OUT:?}\"\n"
    "printf '%s\\0' \"$(pwd -P)\" \"$PPID\" \"$0\" \"$@\" > \"$out.part\" && mv \"$out.part\" \"$out\"\n";

void WriteExecutable(const std::string& path, const std::string& text) {
  testing_support::WriteExecutableFile(path, text);
}

// The existence of the file counts as completeness, which holds because the script renames a
// finished record into place.
bool WaitForRecord(const std::string& path, Record& record, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!std::filesystem::exists(path)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::string text = testing_support::ReadTextFile(path);
  std::vector<std::string> fields;
  std::size_t start = 0;
  // Each NUL closes a field, so "a b", NUL, NUL yields "a b" and an empty argument. Text after the
  // last NUL is dropped.
  for (std::size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1) {
    fields.push_back(text.substr(start, end - start));
  }
  // Folder, parent and $0 come with every full record, so argv has at least one entry whenever
  // this returns true.
  if (fields.size() < 3) return false;
  record.folder = fields[0];
  record.parent = std::strtol(fields[1].c_str(), nullptr, 10);
  record.argv.assign(fields.begin() + 2, fields.end());
  return true;
}

// A missing folder gives an empty string instead of an exception, so the caller's comparison fails
// and the test goes on.
std::string RealPath(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::canonical(path, ignored).string();
}

}  // namespace install_tests

// The scratch folder is a local of main, so it outlasts every test. The environment must be
// complete before RUN_ALL_TESTS, as the tests make the first launches.
int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  testing_support::ScratchFolder scratch;
  auto& s = install_tests::gSession;
  s.root = scratch.path();
  // Tests that drop to an unprivileged account must reach their folders.
  chmod(s.root.c_str(), 0755);
  s.home = s.root + "/home";
  s.config = s.root + "/config";
  s.private_ = s.root + "/private";
  s.data = s.root + "/data";
  const std::string& data = s.data;
  const std::string programs = s.root + "/handlers";
  s.openerBin = s.root + "/opener-bin";
  for (const auto& folder : {s.home, s.config, s.private_, data, data + "/applications", programs, s.openerBin}) {
    std::filesystem::create_directories(folder);
    // The umask can take bits away from a newly created folder; chmod sets the mode regardless of
    // it.
    chmod(folder.c_str(), 0755);
  }

  s.handler = programs + "/handler";
  s.recorder = programs + "/recorder";
  install_tests::WriteExecutable(s.handler, install_tests::kRecorderScript);
  install_tests::WriteExecutable(s.recorder, install_tests::kRecorderScript);
  install_tests::WriteExecutable(s.openerBin + "/xdg-open", install_tests::kRecorderScript);
  // The handler's path stands unquoted in Exec, so the scratch path must hold no spaces or
  // characters special to desktop entries.
  testing_support::WriteTextFile(data + "/applications/stubtest-handler.desktop",
                                 "[Desktop Entry]\n"
                                 "Type=Application\n"
                                 "Name=Test handler\n"
                                 "Exec=" +
                                     s.handler +
                                     " %u\n"
                                     "MimeType=x-scheme-handler/https;text/plain;\n");
  // The entry is named by its file name under applications/, so the two must be changed together.
  testing_support::WriteTextFile(s.config + "/mimeapps.list",
                                 "[Default Applications]\n"
                                 "x-scheme-handler/https=stubtest-handler.desktop\n"
                                 "text/plain=stubtest-handler.desktop\n");

  setenv("HOME", s.home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", s.config.c_str(), 1);
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  // No session bus: GIO must neither reach the machine's nor start one.
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + s.root + "/no-bus").c_str(), 1);
  // The fallback's opener is found only where a test puts it.
  setenv("PATH", "/usr/bin:/bin", 1);
  // XDG_CURRENT_DESKTOP could bring in a desktop's own mimeapps list ahead of ours, and a SUDO_UID
  // or PKEXEC_UID left from starting the tests as root would get the launches refused.
  for (const char* name : {"XDG_DESKTOP_DIR", "XDG_CURRENT_DESKTOP", "SUDO_UID", "PKEXEC_UID", "DISPLAY"}) {
    unsetenv(name);
  }
  if (chdir(s.private_.c_str()) != 0) return 1;
  const int result = RUN_ALL_TESTS();
  // Leaves the private folder before the scratch folder around it goes out of scope. A failure
  // here makes the run fail even when the tests passed.
  if (chdir("/") != 0) return 1;
  return result;
}
