// Dumps of a program built as the release installer is (stripped, its debug
// file kept apart under its build id), crashed through the installer's own
// crash filter, read by Debian's lldb as the service reads them.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <thread>

#include "service/dashboard/bounded_command.h"
#include "service/dashboard/dump_reader_thread.h"
#include "service/dashboard/dump_symbolizer.h"
#include "service/dashboard/lldb_output.h"
#include "service/schema_migration.h"
#include "service/sqlite_database.h"
#include "support/run_command.h"
#include "support/scratch_folder.h"

namespace dashboard {
namespace {

namespace fs = std::filesystem;
using testing_support::ReadTextFile;
using testing_support::ScratchFolder;

std::string BuildIdOf(const std::string& file) {
  const std::string notes = testing_support::RunCommand("readelf -n '" + file + "'").output;
  const std::size_t at = notes.find("Build ID: ");
  return at == std::string::npos ? "" : notes.substr(at + 10, notes.find('\n', at) - at - 10);
}

// Runs a copy of the release-built program from a folder that is gone
// afterwards, as the installer's private copy is: the dump names a file
// the service does not have.
std::string CrashOnce(const ScratchFolder& scratch) {
  const std::string run = scratch / "run";
  fs::create_directories(run + "/tmp");
  fs::copy_file(DASHBOARD_CRASHING_RELEASE, run + "/installer");
  const std::string copy = scratch / "dump.dmp";
  const auto result = testing_support::RunCommand("cd '" + run + "' && TMPDIR='" + run +
                                                  "/tmp' DASHBOARD_TEST_DUMP_COPY='" + copy + "' ./installer");
  EXPECT_EQ(result.exitCode, 70) << result.output;
  fs::remove_all(run);
  return ReadTextFile(copy);
}

class DumpSymbolizerTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch_ = new ScratchFolder;
    dump_ = new std::string(CrashOnce(*scratch_));
  }
  static void TearDownTestSuite() {
    delete dump_;
    delete scratch_;
  }

  // A debug folder holding what `files` names: "program", "debug".
  std::string FolderWith(const std::string& name, bool program, bool debug) {
    const std::string id = BuildIdOf(DASHBOARD_CRASHING_RELEASE);
    const std::string at = *scratch_ / name + "/.build-id/" + id.substr(0, 2) + "/";
    fs::create_directories(at);
    if (program) fs::copy_file(DASHBOARD_CRASHING_RELEASE, at + id.substr(2));
    if (debug) fs::copy_file(std::string(DASHBOARD_CRASH_DEBUG_DIR) + "/.build-id/" + id.substr(0, 2) + "/" +
                                 id.substr(2) + ".debug",
                             at + id.substr(2) + ".debug");
    return *scratch_ / name;
  }

  static ScratchFolder* scratch_;
  static std::string* dump_;
};
ScratchFolder* DumpSymbolizerTest::scratch_ = nullptr;
std::string* DumpSymbolizerTest::dump_ = nullptr;

TEST_F(DumpSymbolizerTest, NamesTheCrashingFrameFromTheDebugFolder) {
  ASSERT_EQ(dump_->substr(0, 4), "MDMP");
  struct Case {
    const char* name;
    std::string folder;
    bool framesNamed;       // the crashing frame and its caller carry our names
    const char* symbolsSaid;  // what the backtrace's first line says of the symbols
  };
  const Case cases[] = {
      {"the program and its debug file", FolderWith("both", true, true), true, "symbols from "},
      // What `--target installer` leaves: the program and its debug file.
      {"the release build's debug folder", DASHBOARD_CRASH_DEBUG_DIR, true, "symbols from "},
      // The debug file alone still names the frame.
      {"the debug file alone", FolderWith("debug", false, true), true, "symbols from "},
      {"a folder without this build", FolderWith("other", false, false), false, "not in "},
      {"no folder", "", false, "no debug folder is set"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SymbolizerSettings settings;
    settings.debugFolder = c.folder;
    const DumpReading reading = ReadDump(*dump_, settings);
    ASSERT_TRUE(reading.ok) << reading.reason;
    EXPECT_NE(reading.backtrace.find("Program installer, build id " + BuildIdOf(DASHBOARD_CRASHING_RELEASE)),
              std::string::npos)
        << reading.backtrace;
    EXPECT_NE(reading.backtrace.find(c.symbolsSaid), std::string::npos) << reading.backtrace;
    EXPECT_NE(reading.backtrace.find("stop reason = signal SIGSEGV"), std::string::npos) << reading.backtrace;
    EXPECT_EQ(reading.crashFrame.find("DashboardTestWritesThroughNull") != std::string::npos, c.framesNamed)
        << reading.crashFrame;
    EXPECT_EQ(reading.crashFrame.find("0x"), std::string::npos) << "no address in the group's frame: "
                                                                 << reading.crashFrame;
    EXPECT_EQ(reading.crashFrame.rfind("installer`", 0) == 0, c.framesNamed) << reading.crashFrame;
  }
}

// The debug file has no unwind tables; with the program kept beside it the
// backtrace goes on to the caller.
TEST_F(DumpSymbolizerTest, TheProgramKeptBesideItsDebugFileGivesTheWholeBacktrace) {
  SymbolizerSettings settings;
  settings.debugFolder = FolderWith("whole", true, true);
  const DumpReading reading = ReadDump(*dump_, settings);
  ASSERT_TRUE(reading.ok) << reading.reason;
  const std::size_t crashing = reading.backtrace.find("frame #0: ");
  const std::size_t caller = reading.backtrace.find("DashboardTestCrashingWorker");
  ASSERT_NE(crashing, std::string::npos) << reading.backtrace;
  EXPECT_NE(caller, std::string::npos) << reading.backtrace;
  EXPECT_GT(caller, crashing);
  EXPECT_NE(reading.backtrace.find("crashing_program.cpp:"), std::string::npos) << reading.backtrace;
}

TEST_F(DumpSymbolizerTest, ADumpLldbCannotReadGivesItsReason) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"not a dump", "this is a text file, not a minidump\n"},
      {"nothing", ""},
      {"the header alone", dump_->substr(0, 32)},
  };
  for (const Case& c : cases) {
    SymbolizerSettings settings;
    settings.debugFolder = DASHBOARD_CRASH_DEBUG_DIR;
    const DumpReading reading = ReadDump(c.bytes, settings);
    EXPECT_FALSE(reading.ok) << c.name << ": " << reading.backtrace;
    EXPECT_NE(reading.reason.find("error: "), std::string::npos) << c.name << ": " << reading.reason;
  }
}

// A debugger that hangs on a dump is stopped at the limit, with every
// process it started.
TEST_F(DumpSymbolizerTest, ADebuggerPastItsTimeLimitIsStopped) {
  const std::string hanging = *scratch_ / "hanging-lldb";
  const std::string pidFile = *scratch_ / "hanging.pid";
  testing_support::WriteExecutableFile(hanging, "#!/bin/sh\nsleep 300 &\necho $! > '" + pidFile + "'\nwait\n");
  SymbolizerSettings settings;
  settings.lldbProgram = hanging;
  settings.timeLimit = std::chrono::milliseconds(500);
  const DumpReading reading = ReadDump(*dump_, settings);
  EXPECT_FALSE(reading.ok);
  EXPECT_NE(reading.reason.find("longer than the time limit"), std::string::npos) << reading.reason;
  // Killed with its group: gone, or a zombie that init has yet to reap.
  const std::string sleeper = ReadTextFile(pidFile);
  ASSERT_FALSE(sleeper.empty());
  const std::string statusFile = "/proc/" + sleeper.substr(0, sleeper.find('\n')) + "/status";
  // SIGKILL is sent, not yet delivered, when the call returns.
  std::string status = ReadTextFile(statusFile);
  for (int k = 0; k < 500 && !status.empty() && status.find("State:\tZ") == std::string::npos; ++k) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    status = ReadTextFile(statusFile);
  }
  EXPECT_TRUE(status.empty() || status.find("State:\tZ") != std::string::npos) << status;
}

// The service's reader thread over the embedded database, as the ingest
// leaves dumps there: each is read once, a readable one gets its frame and
// backtrace, an unreadable one keeps its row and says why, and without an
// lldb to run they all wait.
class DumpReaderThreadTest : public DumpSymbolizerTest {
 protected:
  void SetUp() override {
    std::string error;
    database_ = service::SqliteDatabase::Open(*scratch_ / ("reader-" + std::to_string(++databases_) + ".db"), error);
    ASSERT_TRUE(database_) << error;
    const auto migrated = service::MigrateSchema(*database_);
    ASSERT_FALSE(migrated) << *migrated;
  }

  void StoreDump(const std::string& bytes) {
    const service::Parameter values[] = {std::int64_t(bytes.size()), service::Bytes{bytes}};
    ASSERT_TRUE(database_
                    ->Run("INSERT INTO uploads(received_at, day, kind, token, machine_id, size, body) VALUES "
                          "(1797724800, '2026-12-20', 'minidump', '', 'P-1', $1, $2)",
                          values)
                    .ok);
  }

  // Each dump's crash_frame and backtrace, "NULL" for NULL.
  std::vector<std::pair<std::string, std::string>> Columns() {
    std::vector<std::pair<std::string, std::string>> columns;
    for (const service::Row& row :
         database_->Run("SELECT crash_frame, backtrace FROM uploads ORDER BY id", {}).rows)
      columns.emplace_back(row[0].value_or("NULL"), row[1].value_or("NULL"));
    return columns;
  }

  static int databases_;
  std::unique_ptr<service::SqliteDatabase> database_;
};
int DumpReaderThreadTest::databases_ = 0;

TEST_F(DumpReaderThreadTest, ReadsEachNewDumpOnceAndKeepsTheUnreadableWithTheirReason) {
  StoreDump(*dump_);
  StoreDump("not a minidump");
  SymbolizerSettings settings;
  settings.debugFolder = DASHBOARD_CRASH_DEBUG_DIR;
  {
    // A long poll: it looks once on start, and again on a wake.
    DumpReaderThread reader(*database_, settings, std::chrono::hours(1));
    reader.Wake();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Columns()[1].second == "NULL" && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  auto columns = Columns();
  ASSERT_EQ(columns.size(), 2u);
  EXPECT_NE(columns[0].first.find("DashboardTestWritesThroughNull"), std::string::npos) << columns[0].first;
  EXPECT_NE(columns[0].second.find("stop reason = signal SIGSEGV"), std::string::npos) << columns[0].second;
  EXPECT_EQ(columns[1].first, "NULL");
  EXPECT_EQ(columns[1].second.rfind(kUnreadableDumpPrefix, 0), 0u) << columns[1].second;

  // Read once: another reader finds nothing waiting.
  DumpReaderThread again(*database_, settings, std::chrono::hours(1));
  EXPECT_EQ(again.ReadWaitingDumps(), 0);
  EXPECT_EQ(Columns(), columns);
}

TEST_F(DumpReaderThreadTest, WithoutLldbTheDumpsWait) {
  StoreDump(*dump_);
  SymbolizerSettings settings;
  settings.lldbProgram = *scratch_ / "no-such-lldb";
  DumpReaderThread reader(*database_, settings, std::chrono::hours(1));
  EXPECT_EQ(reader.ReadWaitingDumps(), 0);
  EXPECT_EQ(Columns(), (std::vector<std::pair<std::string, std::string>>{{"NULL", "NULL"}}));
}

TEST(BoundedCommand, RunsTheArgumentVectorWithoutAShell) {
  const CommandOutcome outcome = RunBoundedCommand({"printf", "%s|", "a b", "$HOME", "; echo no"}, -1, {});
  ASSERT_TRUE(outcome.started) << outcome.failure;
  EXPECT_EQ(outcome.exitStatus, 0);
  EXPECT_EQ(outcome.output, "a b|$HOME|; echo no|");
  const CommandOutcome missing = RunBoundedCommand({"/nonexistent/lldb"}, -1, {});
  EXPECT_FALSE(missing.started);
  EXPECT_NE(missing.failure.find("could not be started"), std::string::npos) << missing.failure;
}

TEST(BoundedCommand, KeepsNoMoreOutputThanItsCap) {
  const CommandOutcome outcome = RunBoundedCommand({"head", "-c", "1000000", "/dev/zero"}, -1, {std::chrono::seconds(30), 1000});
  EXPECT_EQ(outcome.exitStatus, 0);
  EXPECT_EQ(outcome.output.size(), 1000u);
}

}  // namespace
}  // namespace dashboard
