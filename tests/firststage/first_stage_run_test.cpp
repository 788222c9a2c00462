// The first stage as a person starts it: the test's first stage (reporting
// to nobody) carrying a recorder program, packed as the release target packs
// the real one, started from a folder of the test's own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "support/run_command.h"
#include "support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadTextFile;
using testing_support::RunCommand;
using testing_support::ScratchFolder;

class FirstStageRunTest : public ::testing::Test {
 protected:
  // "<scratch>/My Setup": the first stage carrying `program`.
  std::string Pack(const std::string& program) {
    fs::create_directories(scratch_ / "carried");
    fs::copy_file(program, scratch_ / "carried/program");
    const std::string installer = scratch_ / "My Setup";
    const auto packed = RunCommand(std::string(STUBTOOL_PATH) + " pack --keep-symbols " FIRST_STAGE_PATH " '" +
                                   scratch_ / "carried" + "' '" + installer + "'");
    EXPECT_EQ(packed.exitCode, 0) << packed.output;
    return installer;
  }

  // Runs `command` with the record file and a private temporary folder.
  testing_support::CommandResult Run(const std::string& command) {
    fs::create_directories(scratch_ / "tmp");
    return RunCommand("cd '" + scratch_.path() + "' && env -u DISPLAY -u WAYLAND_DISPLAY TMPDIR='" + scratch_ / "tmp" +
                      "' FIRST_STAGE_RECORD='" + scratch_ / "record" + "' " + command);
  }
  std::string Record() { return ReadTextFile(scratch_ / "record"); }

  ScratchFolder scratch_;
};

TEST_F(FirstStageRunTest, RunsTheCarriedProgramAsTheLauncherRunsItsCopy) {
  const std::string installer = Pack(RECORDER_PATH);
  const auto ran = Run("'" + installer + "' 'two words' passthro=\"/S\"");
  ASSERT_EQ(ran.exitCode, 0) << ran.output;
  const std::string record = Record();
  // The copy is named as the user's file, in a private folder of the
  // temporary folder, which is gone afterwards with the copy.
  std::smatch copy;
  ASSERT_TRUE(std::regex_search(record, copy, std::regex("exe (" + scratch_ / "tmp/stub-run-[0-9a-f]+/)My Setup\n"))) << record;
  EXPECT_FALSE(fs::exists(copy[1].str()));
  EXPECT_NE(record.find("cwd " + copy[1].str().substr(0, copy[1].length() - 1) + "\n"), std::string::npos) << record;
  EXPECT_EQ(record.substr(0, record.find("copy-name")),
            "arg My Setup\narg two words\narg passthro=/S\narg run=1\narg shortcut=\"" + installer + "\"\n");
  EXPECT_NE(record.find("copy-name My Setup\n"), std::string::npos) << record;
  EXPECT_TRUE(fs::is_empty(scratch_ / "tmp"));
}

// Started with "run=1" by hand, it still launches: the copy sees that one
// "run=1", and the shortcut names the user's file unless the line did.
TEST_F(FirstStageRunTest, ByHandWithRunItLaunchesAllTheSame) {
  const std::string installer = Pack(RECORDER_PATH);
  ASSERT_EQ(Run("'" + installer + "' run=1 x").exitCode, 0);
  EXPECT_EQ(Record().substr(0, Record().find("copy-name")),
            "arg My Setup\narg run=1\narg x\narg shortcut=\"" + installer + "\"\n");
  ASSERT_EQ(Run("'" + installer + "' run=1 shortcut=/home/me/Setup").exitCode, 0);
  EXPECT_EQ(Record().substr(0, Record().find("copy-name")), "arg My Setup\narg run=1\narg shortcut=/home/me/Setup\n");
}

// A termination signal to the first stage reaches the copy, and the first
// stage still removes the run's folder once the copy has ended.
TEST_F(FirstStageRunTest, ATerminationSignalIsPassedOnToTheCopy) {
  const std::string installer = Pack(RECORDER_PATH);
  fs::create_directories(scratch_ / "tmp");
  const pid_t child = fork();
  if (child == 0) {
    setenv("TMPDIR", (scratch_ / "tmp").c_str(), 1);
    setenv("FIRST_STAGE_RECORD", (scratch_ / "record").c_str(), 1);
    setenv("FIRST_STAGE_AWAIT_SIGNAL", "1", 1);
    unsetenv("DISPLAY");
    execl(installer.c_str(), installer.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(child, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (Record().find("waiting\n") == std::string::npos && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_NE(Record().find("waiting\n"), std::string::npos) << Record();
  ASSERT_EQ(kill(child, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_NE(Record().find("signal 15\n"), std::string::npos) << Record();
  EXPECT_TRUE(fs::is_empty(scratch_ / "tmp")) << "the run's folder stayed";
}

TEST_F(FirstStageRunTest, ALocalFileBesideItStopsItBeforeAnything) {
  const std::string installer = Pack(RECORDER_PATH);
  testing_support::WriteTextFile(installer + ".local", "");
  const auto ran = Run("'" + installer + "'");
  EXPECT_EQ(ran.exitCode, 1) << ran.output;
  EXPECT_FALSE(fs::exists(scratch_ / "record"));
}

TEST_F(FirstStageRunTest, AMissingLibraryIsNamedAndNothingRuns) {
  const std::string installer = Pack(NEEDING_RECORDER_PATH);
  const auto ran = Run("'" + installer + "'");
  EXPECT_EQ(ran.exitCode, 1) << ran.output;
  EXPECT_NE(ran.output.find("  libfirststage_absent.so: its package is not known here"), std::string::npos)
      << ran.output;
  EXPECT_FALSE(fs::exists(scratch_ / "record"));
  EXPECT_TRUE(fs::is_empty(scratch_ / "tmp")) << "the run left its folders";
}

TEST_F(FirstStageRunTest, WithoutItsProgramItSaysItIsDamaged) {
  const std::string installer = scratch_ / "My Setup";
  fs::copy_file(FIRST_STAGE_PATH, installer);
  const auto ran = Run("'" + installer + "'");
  EXPECT_EQ(ran.exitCode, 1);
  EXPECT_NE(ran.output.find("this installer is damaged (the program it carries is missing)"), std::string::npos)
      << ran.output;
}

}  // namespace
