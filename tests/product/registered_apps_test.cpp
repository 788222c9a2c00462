/*
 * Exercises starting the applications a setup registered for launch on exit, against a real key
 * store in a scratch folder. A test writes regApp values below the run's LaunchOnExit key, calls
 * StartRegisteredApps, then compares three traces: the log's messages, the record each started
 * script leaves in a file of its own, and what is left in the key store. The scripts run on their
 * own after the call, so their records are waited for rather than read at once. The last test
 * checks by itself how the path to delete from is cut out of the launch key's path.
 */
#include "product/registered_apps.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "com/utf16.h"
#include "desktop/desktop_session.h"
#include "support/scratch_folder.h"

namespace product {
namespace {

namespace fs = std::filesystem;
using install_tests::Record;
using Lines = std::vector<std::string>;

// Names the run's key and is also passed to StartRegisteredApps. Both must agree, or the key to
// delete would not be found in the launch key's path.
constexpr char kRunGuid[] = "{5B1C0E7A-0D7F-4C8E-9A61-3E2F1B7C9D40}";

// Starts with a backslash, as the value on a setup command line does. StartRegisteredApps gets it
// in this form, without "Software".
std::string LaunchOnExitKey() { return std::string("\\Maker\\Installer\\") + kRunGuid + "\\LaunchOnExit"; }
// The same key as the store is asked for it. Joining leaves two backslashes after "Software",
// which the first RunKeyParentPath case repeats.
std::string LaunchKeyPath() { return "Software\\" + LaunchOnExitKey(); }
std::string RunKeyPath() { return std::string("Software\\Maker\\Installer\\") + kRunGuid; }

// Each application records how it was started into a file of its own, so
// that several can run side by side.
void WriteApplication(const std::string& path, const std::string& recordPath) {
  // Skips the recorder's own first line, so that the assignment can stand between a new
  // "#!/bin/sh" and the body. The path goes into single quotes and so must not contain one.
  const char* body = install_tests::kRecorderScript + std::strlen("#!/bin/sh\n");
  install_tests::WriteExecutable(path, "#!/bin/sh\nSTUBTEST_OUT='" + recordPath + "'\n" + body);
}

// The messages of the log's lines, without their time and level.
Lines LoggedMessages(const std::string& path) {
  Lines messages;
  const std::string text = testing_support::ReadTextFile(path);
  // Takes only text that ends in "\r\n"; an unfinished last line would be left out.
  for (std::size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    const std::string line = text.substr(start, end - start);
    // The first "] " ends the prefix, so a later one inside the message is kept. The line must
    // have one.
    messages.push_back(line.substr(line.find("] ") + 2));
  }
  return messages;
}

class RegisteredAppsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The applications run as the account a test drops to, too.
    chmod(scratch_.path().c_str(), 0755);
    fs::create_directories(programs_);
    fs::create_directories(records_);
    chmod(programs_.c_str(), 0755);
    // The account a test drops to creates its record here itself, so the folder must be writable
    // for others. The chmod is needed because the umask limits what create_directories grants.
    chmod(records_.c_str(), 0777);
  }

  // An application under `name`, and the command line that starts it.
  std::string Application(const std::string& name) {
    // Calling this again for the same name writes the same script again, so the expectations can
    // use it just to get the command line. The quotes are needed for the blank in "Maker Apps".
    WriteApplication(programs_ + "/" + name, Record(name));
    return "\"" + programs_ + "/" + name + "\"";
  }
  // Within the fixture and its tests this name hides the record type, which is why they spell out
  // install_tests::Record.
  std::string Record(const std::string& name) const { return records_ + "/" + name; }

  // Must stay the first member: the three below are initialised from it, in the order of
  // declaration.
  testing_support::ScratchFolder scratch_;
  const std::string programs_ = scratch_ / "Maker Apps";
  const std::string records_ = scratch_ / "records";
  sys::KeyStore store_{scratch_ / "keys"};
};

TEST_F(RegisteredAppsTest, TheRegAppValuesStartInNameOrderAndTheRunKeyGoesFirst) {
  // Names at the limit: 7 + 42 = 49 characters are still accepted, 7 + 43 = 50 are not. A name
  // that is too long ends the collecting, so regApp6 behind it is not started either, while an
  // oversized command line is just skipped and regApp4 still follows regApp3.
  const std::string padded = "regApp4" + std::string(49 - 7, 'x');
  const std::string tooLong = "regApp5" + std::string(50 - 7, 'x');
  // 999 characters fit the buffer with their terminator, 1000 do not.
  const std::string fittingProgram = Application("fitting");
  const std::string fittingArgument(999 - fittingProgram.size() - 1, 'f');
  const std::string fitting = fittingProgram + " " + fittingArgument;
  const std::string oversizedProgram = Application("oversized");
  const std::string oversized = oversizedProgram + " " + std::string(1000 - oversizedProgram.size() - 1, 'o');
  ASSERT_EQ(com::Utf16Length(fitting), 999u);
  // regApp2 is stored before regApp1, so the expected order cannot come from the order of writing.
  // The first two names show that the prefix is case-sensitive and must stand at the start.
  const std::vector<std::pair<std::string, std::string>> values = {
      {"RegApp1", Application("wrong-case")},
      {"myregApp", Application("not-a-prefix")},
      {"regApp2", Application("second") + " -x \"a b\""},
      {"regApp1", Application("first")},
      {"regApp3", oversized},
      {padded, fitting},
      {tooLong, Application("long-name")},
      {"regApp6", Application("after-long-name")},
  };
  for (const auto& [name, commandLine] : values) {
    ASSERT_EQ(sys::KeyStoreWin32Error(store_.SetValue(LaunchKeyPath(), name, commandLine)), com::ERROR_SUCCESS) << name;
  }
  // A value in the parent key, to show later that deleting the run's key leaves its parent alone.
  ASSERT_EQ(sys::KeyStoreWin32Error(store_.SetValue("Software\\Maker\\Installer", "kept", "x")), com::ERROR_SUCCESS);

  // The entry already in the list must survive: collecting appends.
  std::vector<std::string> collected{"already there"};
  CollectRegisteredApps(store_, LaunchKeyPath(), collected);
  EXPECT_EQ(collected, (Lines{"already there", Application("first"), Application("second") + " -x \"a b\"", fitting}));

  logging::FileLogger log;
  StartRegisteredApps(store_, LaunchOnExitKey(), kRunGuid, &log);

  EXPECT_EQ(LoggedMessages(log.logPath()),
            (Lines{"QKStartRegApps", "QKStartRegApps: " + Application("first") + " with result success",
                   "QKStartRegApps: " + Application("second") + " -x \"a b\" with result success",
                   "QKStartRegApps: " + fitting + " with result success"}));
  install_tests::Record first, second, third;
  // The log says only that the start succeeded; the script may still be running, hence the wait.
  ASSERT_TRUE(install_tests::WaitForRecord(Record("first"), first));
  EXPECT_EQ(first.argv, Lines{programs_ + "/first"});
  EXPECT_EQ(first.folder, install_tests::RealPath(programs_));
  // The joined parameters carry no quotes: "a b" arrives as two arguments.
  ASSERT_TRUE(install_tests::WaitForRecord(Record("second"), second));
  EXPECT_EQ(second.argv, (Lines{programs_ + "/second", "-x", "a", "b"}));
  ASSERT_TRUE(install_tests::WaitForRecord(Record("fitting"), third));
  EXPECT_EQ(third.argv, (Lines{programs_ + "/fitting", fittingArgument}));
  for (const char* never : {"wrong-case", "not-a-prefix", "oversized", "long-name", "after-long-name"}) {
    install_tests::Record record;
    EXPECT_FALSE(install_tests::WaitForRecord(Record(never), record, 0.5)) << never;
  }

  // Root may delete the run's key: a second call finds nothing to start.
  EXPECT_EQ(sys::KeyStoreWin32Error(store_.ListValues(RunKeyPath())), com::ERROR_FILE_NOT_FOUND);
  const sys::Result<std::vector<std::string>> names = store_.ListValues("Software\\Maker\\Installer");
  EXPECT_EQ(sys::KeyStoreWin32Error(names), com::ERROR_SUCCESS);
  EXPECT_EQ(names.value_or(Lines{}), Lines{"kept"});
  std::vector<std::string> none;
  CollectRegisteredApps(store_, LaunchKeyPath(), none);
  EXPECT_TRUE(none.empty());
}

TEST_F(RegisteredAppsTest, WithoutTheRightsToDeleteTheRunKeyTheAppsStillStart) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as a second account";
  ASSERT_EQ(sys::KeyStoreWin32Error(store_.SetValue(LaunchKeyPath(), "regApp1", Application("as-user"))), com::ERROR_SUCCESS);

  // The null log is part of the test: the applications must start without one, too.
  EXPECT_EQ(testing_support::RunUnprivileged([&] {
              StartRegisteredApps(store_, LaunchOnExitKey(), kRunGuid, nullptr);
              return 0;
            }),
            0);
  install_tests::Record record;
  ASSERT_TRUE(install_tests::WaitForRecord(Record("as-user"), record));
  EXPECT_EQ(record.argv, Lines{programs_ + "/as-user"});
  // The record's owner proves that the application ran as the account dropped to and not as root.
  struct stat status {};
  ASSERT_EQ(stat(Record("as-user").c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, 65534u);
  // The value is still there, so the deletion was refused and that did not keep the application
  // from starting.
  const sys::Result<std::vector<std::string>> names = store_.ListValues(LaunchKeyPath());
  EXPECT_EQ(sys::KeyStoreWin32Error(names), com::ERROR_SUCCESS);
  EXPECT_EQ(names.value_or(Lines{}), Lines{"regApp1"});
}

TEST_F(RegisteredAppsTest, AFailedStartIsLoggedAndTheOthersStillStart) {
  ASSERT_EQ(sys::KeyStoreWin32Error(store_.SetValue(LaunchKeyPath(), "regApp1", programs_ + "/missing --flag")), com::ERROR_SUCCESS);
  // An empty command line is still tried and logged, which gives the two blanks in a row in the
  // expected message.
  ASSERT_EQ(sys::KeyStoreWin32Error(store_.SetValue(LaunchKeyPath(), "regApp2", "")), com::ERROR_SUCCESS);
  ASSERT_EQ(sys::KeyStoreWin32Error(store_.SetValue(LaunchKeyPath(), "regApp3", Application("third"))), com::ERROR_SUCCESS);
  logging::FileLogger log;
  StartRegisteredApps(store_, LaunchOnExitKey(), kRunGuid, &log);
  EXPECT_EQ(LoggedMessages(log.logPath()),
            (Lines{"QKStartRegApps", "QKStartRegApps: " + programs_ + "/missing --flag with result failed",
                   "QKStartRegApps:  with result failed",
                   "QKStartRegApps: " + Application("third") + " with result success"}));
  install_tests::Record record;
  EXPECT_TRUE(install_tests::WaitForRecord(Record("third"), record));

  // No launch key at all: only the first line.
  logging::FileLogger quiet;
  // The key still holds the placeholder, so kRunGuid does not occur in it.
  StartRegisteredApps(store_, "\\Nobody\\$GUID$", kRunGuid, &quiet);
  EXPECT_EQ(LoggedMessages(quiet.logPath()), Lines{"QKStartRegApps"});
}

// The cut is by position, whatever the character is: in "Software\Maker\Run-{G}" the GUID starts
// at 19, so the first 18 characters stay and the "-" goes. With two GUIDs the first one counts.
// The last case pins the result for a path without the GUID.
TEST(RunKeyParentPath, IsWhatPrecedesTheCharacterBeforeTheRunGuid) {
  struct Case {
    std::string launchKeyPath;
    std::string guid;
    std::string parent;
  };
  for (const Case& c : {
           Case{"Software\\\\Maker\\Installer\\{G}\\LaunchOnExit", "{G}", "Software\\\\Maker\\Installer"},
           Case{"Software\\Maker\\Run-{G}", "{G}", "Software\\Maker\\Run"},
           Case{"Software\\{G}\\{G}", "{G}", "Software"},
           Case{"Software\\\\Maker\\LaunchOnExit", "{G}", "Software\\"},
       }) {
    EXPECT_EQ(RunKeyParentPath(c.launchKeyPath, c.guid), c.parent) << c.launchKeyPath;
  }
}

}  // namespace
}  // namespace product
