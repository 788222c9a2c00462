/*
 * Crashes a separate test program on purpose and checks what is left behind, then tests the crash
 * filter, the alternate signal stack and the helper's argument check inside the test process
 * itself. RunCrashProgram gathers the exit status, the thread count and the uploader's copy of the
 * minidump into a CrashRun. DumpReader and ReadThreads then take that dump apart by fixed byte
 * offsets, while lldb and readelf serve as independent witnesses. The in-process tests change
 * state that belongs to the process or thread (signal actions, TMPDIR, the uploader), so each puts
 * back what it replaced.
 */
#include "sys/crash_handler.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/scratch_folder.h"
#include "sys/crash_dump_helper.h"

extern char** environ;

namespace sys {
namespace {

namespace fs = std::filesystem;
using testing_support::ReadTextFile;
using testing_support::ScopedEnv;
using testing_support::ScratchFolder;

std::size_t CountEntries(const std::string& folder) {
  // With an error code the iterator of a missing or unreadable folder equals the end iterator, so
  // the count is 0 instead of an exception. Entries of subfolders are not counted.
  std::error_code ignored;
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder, ignored), fs::directory_iterator()));
}

// The output of a command run through the shell, with its standard error.
std::string RunCommand(const std::string& command) {
  // The exit status is dropped and a failed popen gives an empty string: callers judge a command
  // by its text alone.
  std::string output;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return output;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  pclose(pipe);
  return output;
}

// What one crash of the test program left behind.
struct CrashRun {
  pid_t pid = -1;
  int waitStatus = -1;
  // Stays -1 unless the program's first line reads "threads N".
  int threadsAtCrash = -1;
  std::string dump;
  std::string dumpPathGiven;
  std::string temporaryFolder;
  std::string workingFolder;
};

// Starts the test program in `mode` with its own TMPDIR and working folder
// and core files allowed, waits until it has counted its threads, kills it
// with SIGSEGV when asked to, and waits for its end.
CrashRun RunCrashProgram(const ScratchFolder& scratch, const std::string& mode, bool killFromOutside) {
  CrashRun run;
  run.temporaryFolder = scratch / "tmp";
  run.workingFolder = scratch / "cwd";
  fs::create_directories(run.temporaryFolder);
  fs::create_directories(run.workingFolder);
  const std::string copy = scratch / "copy.dmp";

  // The inherited TMPDIR is left out below, because with two entries of one name it would be up to
  // the child which one counts.
  std::vector<std::string> environment = {"TMPDIR=" + run.temporaryFolder, "CRASH_TEST_DUMP_COPY=" + copy};
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "TMPDIR=", 7) != 0) environment.push_back(*e);
  // The pointers are taken only after the list is complete: another push_back could move the
  // strings and leave these dangling.
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = CRASH_TEST_PROGRAM;
  std::vector<char*> argv = {program.data(), const_cast<char*>(mode.c_str()), nullptr};

  int out[2];
  // Both ends close on exec, but the copy that adddup2 makes as descriptor 1 does not, so the
  // program keeps the write end as its standard output only.
  if (pipe2(out, O_CLOEXEC) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  // This runs in the child and leaves the test's own working folder alone. It comes before the
  // exec, so a relative program path would be looked up in the new folder.
  posix_spawn_file_actions_addchdir_np(&actions, run.workingFolder.c_str());
  // Were the process to die of its signal, the system would write a core.
  rlimit savedCore{};
  getrlimit(RLIMIT_CORE, &savedCore);
  // The child inherits its limits from this process, so the soft limit is raised here just for the
  // spawn and put back right after. Going up to the hard limit needs no privilege.
  rlimit allowCore = savedCore;
  allowCore.rlim_cur = allowCore.rlim_max;
  setrlimit(RLIMIT_CORE, &allowCore);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  setrlimit(RLIMIT_CORE, &savedCore);
  posix_spawn_file_actions_destroy(&actions);
  // While this process held a write end itself, the reads below would never see the end of the
  // output.
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    return run;
  }

  run.pid = pid;
  // Read byte by byte up to the newline. Waiting for this line also means that a signal from
  // outside arrives only after the program has reported its threads.
  std::string output;
  char byte;
  while (read(out[0], &byte, 1) == 1 && byte != '\n') output.push_back(byte);
  std::sscanf(output.c_str(), "threads %d", &run.threadsAtCrash);
  if (killFromOutside) kill(pid, SIGSEGV);
  // Drains the rest until nobody holds the write end any more, so the program cannot block on a
  // full pipe.
  while (read(out[0], &byte, 1) == 1) {
  }
  close(out[0]);
  waitpid(pid, &run.waitStatus, 0);
  // Read only after the program has been reaped. A file that was not written shows up as a failed
  // check in the callers.
  run.dump = ReadTextFile(copy);
  run.dumpPathGiven = ReadTextFile(copy + ".path");
  return run;
}

// The little-endian records of a minidump, read on their own terms.
class DumpReader {
 public:
  // The order is that of the file: a minidump location gives the size first, then the offset from
  // the start of the file (rva).
  struct Range {
    std::uint32_t size = 0, rva = 0;
  };

  explicit DumpReader(std::string bytes) : bytes_(std::move(bytes)) {
    // The header takes 32 bytes, with the stream count at 8 and the directory's offset at 12.
    // Directory entries are 12 bytes: type, size, rva. With the directory at 32, entry 2 starts at
    // 56, its size is at 60 and its rva at 64. A shorter file leaves the map empty.
    if (bytes_.size() < 32) return;
    const std::uint32_t count = U32(8), directory = U32(12);
    for (std::uint32_t k = 0; k < count && directory + 12 * (k + 1) <= bytes_.size(); ++k) {
      const std::uint32_t at = directory + 12 * k;
      streams_[U32(at)] = {U32(at + 4), U32(at + 8)};
    }
  }

  std::uint16_t U16(std::size_t at) const { return static_cast<std::uint16_t>(Little(at, 2)); }
  std::uint32_t U32(std::size_t at) const { return static_cast<std::uint32_t>(Little(at, 4)); }
  std::uint64_t U64(std::size_t at) const { return Little(at, 8); }
  const std::string& bytes() const { return bytes_; }
  const std::map<std::uint32_t, Range>& streams() const { return streams_; }
  // A stream that is not there gives size 0 and rva 0, so its absence has to be caught by the
  // check of the stream types.
  Range Stream(std::uint32_t type) const {
    auto it = streams_.find(type);
    return it == streams_.end() ? Range{} : it->second;
  }
  std::string Text(Range r) const { return r.rva + r.size <= bytes_.size() ? bytes_.substr(r.rva, r.size) : ""; }
  // A MINIDUMP_STRING, ASCII only, which is all the tests' paths hold.
  std::string String(std::uint32_t rva) const {
    std::string text;
    // The length counts bytes, not characters, and the UTF-16 units follow it: "Linux" has length
    // 10 and is read from rva + 4 in five steps of 2.
    const std::uint32_t length = U32(rva);
    for (std::uint32_t k = 0; k < length; k += 2) text.push_back(static_cast<char>(U16(rva + 4 + k)));
    return text;
  }

 private:
  // Goes from the highest byte down, so the bytes 93 A7 give 0xA793. Bytes past the end count as
  // 0: a truncated dump fails the expectations instead of reading out of bounds.
  std::uint64_t Little(std::size_t at, int width) const {
    std::uint64_t v = 0;
    for (int k = width - 1; k >= 0; --k)
      v = (v << 8) | (at + k < bytes_.size() ? static_cast<unsigned char>(bytes_[at + k]) : 0);
    return v;
  }

  std::string bytes_;
  std::map<std::uint32_t, Range> streams_;
};

// stackStart is an address in the crashed process, while the two ranges are places in the dump
// file.
struct DumpedThread {
  std::uint32_t id;
  std::uint64_t stackStart;
  DumpReader::Range stack, context;
};

std::vector<DumpedThread> ReadThreads(const DumpReader& dump) {
  std::vector<DumpedThread> threads;
  // Stream 3 is the thread list: a 32-bit count, then entries of 48 bytes. Entry 1 thus starts at
  // list + 52, with the id at +0, the stack's address at +24, its size and rva at +32 and +36, and
  // those of the registers at +40 and +44.
  const std::uint32_t list = dump.Stream(3).rva;
  for (std::uint32_t k = 0, n = dump.U32(list); k < n; ++k) {
    const std::uint32_t at = list + 4 + 48 * k;
    threads.push_back({dump.U32(at),
                       dump.U64(at + 24),
                       {dump.U32(at + 32), dump.U32(at + 36)},
                       {dump.U32(at + 40), dump.U32(at + 44)}});
  }
  return threads;
}

std::string BuildIdOf(const std::string& file) {
  const std::string notes = RunCommand("readelf -n '" + file + "'");
  const std::size_t at = notes.find("Build ID: ");
  if (at == std::string::npos) return "";
  // Skips the 10 characters of "Build ID: " and takes the hex digits up to the end of the line.
  return notes.substr(at + 10, notes.find('\n', at) - at - 10);
}

// A failed ASSERT leaves only this function, and the calling test goes on. The code after it must
// therefore cope with an empty dump.
void ExpectEndedCleanlyWithoutTrace(const CrashRun& run) {
  ASSERT_TRUE(WIFEXITED(run.waitStatus)) << "wait status " << run.waitStatus;
  EXPECT_EQ(WEXITSTATUS(run.waitStatus), kCrashExitStatus);
  EXPECT_EQ(CountEntries(run.workingFolder), 0u) << "a core file or other litter";
  // The dump was written as dlm.dmp in a private folder of TMPDIR, which is
  // gone again.
  ASSERT_FALSE(run.dump.empty()) << "the uploader got no dump";
  const fs::path given(run.dumpPathGiven);
  EXPECT_EQ(given.filename(), "dlm.dmp");
  EXPECT_EQ(given.parent_path().parent_path(), fs::path(run.temporaryFolder));
  EXPECT_FALSE(fs::exists(given.parent_path()));
  EXPECT_EQ(CountEntries(run.temporaryFolder), 0u);
}

// The mode is the program's argument and also the test's name, so it may hold only characters that
// gtest allows there. The backtrace must contain each of framesShown, in whatever order.
struct CrashCase {
  const char* mode;
  bool killFromOutside;
  int code;  // si_code
  std::vector<std::string> framesShown;
};

// A failure names its case rather than dumping the parameter's bytes.
void PrintTo(const CrashCase& c, std::ostream* out) { *out << c.mode; }

class CrashProgramTest : public ::testing::TestWithParam<CrashCase> {};

TEST_P(CrashProgramTest, EndsCleanlyAndLeavesADumpThatLldbUnwinds) {
  const CrashCase& c = GetParam();
  ScratchFolder scratch;
  const CrashRun run = RunCrashProgram(scratch, c.mode, c.killFromOutside);
  ExpectEndedCleanlyWithoutTrace(run);

  const DumpReader dump(run.dump);
  // Stream 6 is the exception: the thread id and 4 bytes of padding, then the record at +8, which
  // carries the signal as its code and si_code as its flags.
  const std::uint32_t exception = dump.Stream(6).rva;
  EXPECT_EQ(dump.U32(exception + 8), static_cast<std::uint32_t>(SIGSEGV));
  EXPECT_EQ(static_cast<int>(dump.U32(exception + 12)), c.code);

  // The same file that RunCrashProgram named as the uploader's copy; it lives as long as
  // `scratch`.
  const std::string dumpFile = scratch / "copy.dmp";
  const std::string backtrace =
      RunCommand("lldb --batch -c '" + dumpFile + "' -o 'thread backtrace' '" CRASH_TEST_PROGRAM "'");
  EXPECT_NE(backtrace.find("stop reason = signal SIGSEGV"), std::string::npos) << backtrace;
  for (const std::string& frame : c.framesShown) EXPECT_NE(backtrace.find(frame), std::string::npos) << backtrace;
}

// The three codes tell the causes apart: SEGV_MAPERR is an address with nothing mapped,
// SEGV_ACCERR a mapped page that forbids the access, as a stack's guard page does, and SI_USER a
// signal sent with kill(), which only "wait" gets from the test.
INSTANTIATE_TEST_SUITE_P(
    Crashes, CrashProgramTest,
    ::testing::Values(CrashCase{"worker", false, SEGV_MAPERR, {"CrashTestWritesThroughNull", "CrashTestWorkerBody"}},
                      CrashCase{"overflow", false, SEGV_ACCERR, {"CrashTestRecursesForever"}},
                      CrashCase{"wait", true, SI_USER, {"CrashTestMainThreadWaitsForKill", "main"}}),
    [](const auto& info) { return std::string(info.param.mode); });

TEST(Minidump, HoldsEveryThreadTheFaultAndTheModules) {
  ScratchFolder scratch;
  const CrashRun run = RunCrashProgram(scratch, "worker", false);
  ExpectEndedCleanlyWithoutTrace(run);
  const DumpReader dump(run.dump);
  ASSERT_GE(dump.bytes().size(), 32u);
  EXPECT_EQ(dump.bytes().substr(0, 4), "MDMP");
  // Only the low half of the version is fixed by the format; the high half is up to the writer.
  EXPECT_EQ(dump.U32(4) & 0xFFFF, 0xA793u);
  std::set<std::uint32_t> types;
  for (const auto& [type, range] : dump.streams()) {
    types.insert(type);
    // Widened to 64 bits first, as a 32-bit sum could wrap and pass.
    EXPECT_LE(std::uint64_t{range.rva} + range.size, dump.bytes().size()) << "stream " << type;
  }
  // An exact match: a stream added to the writer must be added here too.
  EXPECT_EQ(types, (std::set<std::uint32_t>{3, 4, 5, 6, 7, 15, 0x47670004, 0x47670009}));

  // System information: x86-64 on Linux.
  const std::uint32_t system = dump.Stream(7).rva;
  EXPECT_EQ(dump.U16(system), 9);
  EXPECT_EQ(dump.U32(system + 20), 0x8201u);
  // rfind with position 0 can match only at the start, which makes it a prefix test.
  EXPECT_EQ(dump.String(dump.U32(system + 24)).rfind("Linux ", 0), 0u);

  // Every thread of the process, each with registers and stack.
  const std::vector<DumpedThread> threads = ReadThreads(dump);
  EXPECT_EQ(static_cast<int>(threads.size()), run.threadsAtCrash);
  // Stream 5 lists memory in entries of 16 bytes: address at +0, size at +8, rva at +12. Pairing
  // address and rva shows that a thread's stack and the memory list mean the same bytes of the
  // file.
  const std::uint32_t memory = dump.Stream(5).rva;
  std::set<std::pair<std::uint64_t, std::uint32_t>> ranges;
  for (std::uint32_t k = 0, n = dump.U32(memory); k < n; ++k)
    ranges.insert({dump.U64(memory + 4 + 16 * k), dump.U32(memory + 4 + 16 * k + 12)});
  for (const DumpedThread& t : threads) {
    SCOPED_TRACE(t.id);
    EXPECT_EQ(t.context.size, 0x4D0u);
    // 0x30 holds the context's flags, and this bit marks it as an x86-64 one.
    EXPECT_NE(dump.U32(t.context.rva + 0x30) & 0x00100000, 0u);
    EXPECT_GT(t.stack.size, 0u);
    EXPECT_EQ(ranges.count({t.stackStart, t.stack.rva}), 1u) << "stack not in the memory list";
    // 0x98 is the place of rsp. A stack that did not contain it could not be unwound.
    const std::uint64_t sp = dump.U64(t.context.rva + 0x98);
    EXPECT_GE(sp, t.stackStart);
    EXPECT_LT(sp, t.stackStart + t.stack.size);
  }

  // The exception: a null write on the crashing thread, with its context at
  // the fault, inside the program itself.
  const std::uint32_t exception = dump.Stream(6).rva;
  const std::uint32_t crashedId = dump.U32(exception);
  EXPECT_EQ(dump.U32(exception + 8), static_cast<std::uint32_t>(SIGSEGV));
  EXPECT_EQ(dump.U32(exception + 12), static_cast<std::uint32_t>(SEGV_MAPERR));
  EXPECT_EQ(dump.U64(exception + 24), 0u);
  // The exception record is 152 bytes long and starts at +8, so the location of its context
  // follows at +160.
  const DumpReader::Range exceptionContext{dump.U32(exception + 160), dump.U32(exception + 164)};
  const DumpedThread* crashed = nullptr;
  for (const DumpedThread& t : threads)
    if (t.id == crashedId) crashed = &t;
  ASSERT_NE(crashed, nullptr);
  // The exception refers to the crashing thread's own registers in the file, not to a second copy.
  // The rip read next, at 0xF8, is compared with the program's address range below.
  EXPECT_EQ(exceptionContext.rva, crashed->context.rva);
  const std::uint64_t rip = dump.U64(crashed->context.rva + 0xF8);

  // The modules: the program with its build id, and the C library.
  const std::string programPath = fs::canonical(CRASH_TEST_PROGRAM).string();
  const std::uint32_t modules = dump.Stream(4).rva;
  bool programFound = false, libcFound = false;
  for (std::uint32_t k = 0, n = dump.U32(modules); k < n; ++k) {
    // A module entry is 108 bytes: base at +0, size at +8, the name's rva at +20, and the size and
    // rva of its identification record at +76 and +80.
    const std::uint32_t at = modules + 4 + 108 * k;
    const std::string name = dump.String(dump.U32(at + 20));
    const DumpReader::Range cv{dump.U32(at + 76), dump.U32(at + 80)};
    libcFound = libcFound || fs::path(name).filename().string().rfind("libc.so", 0) == 0;
    if (name != programPath) continue;
    programFound = true;
    const std::uint64_t base = dump.U64(at), size = dump.U32(at + 8);
    EXPECT_GE(rip, base);
    EXPECT_LT(rip, base + size) << "the fault's address is not in the program";
    // The record is a signature of 4 bytes followed by the raw build id, so the loop below starts
    // at 4.
    ASSERT_GT(cv.size, 4u);
    EXPECT_EQ(dump.U32(cv.rva), 0x4270454Cu);
    std::string hex;
    for (std::uint32_t b = 4; b < cv.size; ++b) {
      char two[3];
      // Without the cast a byte such as 0xF3 could be sign-extended to fffffff3 and cut to "ff" by
      // the buffer.
      std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(dump.bytes()[cv.rva + b]));
      hex += two;
    }
    EXPECT_EQ(hex, BuildIdOf(programPath));
  }
  // Checked after the loop, since a list without the program would skip the expectations inside it
  // and pass.
  EXPECT_TRUE(programFound);
  EXPECT_TRUE(libcFound);

  const std::string maps = dump.Text(dump.Stream(0x47670009));
  EXPECT_NE(maps.find(programPath), std::string::npos);
  EXPECT_EQ(dump.Text(dump.Stream(0x47670004)).rfind("Name:", 0), 0u);
  EXPECT_EQ(dump.U32(dump.Stream(15).rva + 8), static_cast<std::uint32_t>(run.pid));
}

// A null new action only queries. The word `struct` is needed because the function sigaction hides
// the type of the same name.
struct sigaction CurrentAction(int signal) {
  struct sigaction action {};
  sigaction(signal, nullptr, &action);
  return action;
}

void MarkerHandler(int) {}

TEST(CrashFilter, InstallsOnceAndPutsBackWhatWasThere) {
  ScratchFolder scratch;
  // The scratch folder is empty and serves as TMPDIR, so its entry count shows just what the
  // filter creates and removes.
  ScopedEnv tmpdir("TMPDIR", scratch.path().c_str());
  struct sigaction marker {};
  // A handler of our own on SIGBUS tells an action that was put back from one merely reset to the
  // default.
  marker.sa_handler = MarkerHandler;
  struct sigaction saved {};
  sigaction(SIGBUS, &marker, &saved);
  stack_t stackBefore{};
  sigaltstack(nullptr, &stackBefore);
  {
    const std::unique_ptr<CrashFilter> filter = InstallCrashFilter().value_or(nullptr);
    ASSERT_NE(filter, nullptr);
    Result<std::unique_ptr<CrashFilter>> second = InstallCrashFilter();
    // The error is read before the value is moved out. The move is needed because a unique_ptr
    // cannot be copied out of the result.
    EXPECT_EQ(second.error(), EBUSY);
    EXPECT_EQ(std::move(second).value_or(nullptr), nullptr) << "a second filter while one is installed";
    for (int s : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS}) {
      SCOPED_TRACE(s);
      const struct sigaction now = CurrentAction(s);
      EXPECT_NE(now.sa_flags & SA_SIGINFO, 0);
      EXPECT_NE(now.sa_flags & SA_ONSTACK, 0);
      EXPECT_NE(reinterpret_cast<void*>(now.sa_sigaction), reinterpret_cast<void*>(MarkerHandler));
    }
    stack_t stack{};
    sigaltstack(nullptr, &stack);
    EXPECT_FALSE(stack.ss_flags & SS_DISABLE);
    // The dump's folder exists before any crash.
    EXPECT_EQ(CountEntries(scratch.path()), 1u);
  }
  EXPECT_EQ(CurrentAction(SIGBUS).sa_handler, MarkerHandler);
  EXPECT_EQ(CountEntries(scratch.path()), 0u);
  stack_t stackAfter{};
  sigaltstack(nullptr, &stackAfter);
  // Compared with the state before, not with "disabled", because the runtime may have given this
  // thread a stack already.
  EXPECT_EQ(stackAfter.ss_flags & SS_DISABLE, stackBefore.ss_flags & SS_DISABLE);
  // This filter is a temporary and ends with the statement, before SIGBUS gets its original action
  // back.
  EXPECT_NE(InstallCrashFilter().value_or(nullptr), nullptr) << "installable again once the first is gone";
  sigaction(SIGBUS, &saved, nullptr);
}

TEST(CrashFilter, WithoutAPrivateFolderInstallsNothing) {
  ScratchFolder scratch;
  ScopedEnv tmpdir("TMPDIR", (scratch / "missing").c_str());
  // A failed installation must leave the signal actions as they were, so the handler's address is
  // compared before and after.
  const void* before = reinterpret_cast<void*>(CurrentAction(SIGSEGV).sa_sigaction);
  Result<std::unique_ptr<CrashFilter>> filter = InstallCrashFilter();
  EXPECT_EQ(filter.error(), ENOENT);
  EXPECT_EQ(std::move(filter).value_or(nullptr), nullptr);
  EXPECT_EQ(reinterpret_cast<void*>(CurrentAction(SIGSEGV).sa_sigaction), before);
}

TEST(AlternateSignalStack, GivesAThreadOneForItsLifeAndKeepsAnExistingOne) {
  // An alternate stack belongs to one thread, so a new thread keeps the test runner's own
  // untouched.
  std::thread([] {
    // Some runtimes (the sanitizers') give every thread one: start without.
    stack_t none{};
    none.ss_flags = SS_DISABLE;
    sigaltstack(&none, nullptr);
    {
      AlternateSignalStack outer;
      stack_t inside{};
      sigaltstack(nullptr, &inside);
      EXPECT_FALSE(inside.ss_flags & SS_DISABLE);
      EXPECT_GE(inside.ss_size, 64u * 1024u);
      {
        AlternateSignalStack inner;
        stack_t nested{};
        sigaltstack(nullptr, &nested);
        // The same base address means that the inner object found a stack in place and left it
        // alone.
        EXPECT_EQ(nested.ss_sp, inside.ss_sp);
      }
      stack_t afterInner{};
      sigaltstack(nullptr, &afterInner);
      EXPECT_EQ(afterInner.ss_sp, inside.ss_sp) << "the inner one removed the outer's stack";
      EXPECT_FALSE(afterInner.ss_flags & SS_DISABLE);
    }
    stack_t after{};
    sigaltstack(nullptr, &after);
    EXPECT_TRUE(after.ss_flags & SS_DISABLE);
  }).join();
}

// A helper request that did not come from the crashed process itself, or
// that does not parse, would have us read some process and delete some
// folder: it is refused, and the process still ends as a helper.
TEST(CrashDumpHelper, RefusesRequestsItCannotTrust) {
  ScratchFolder scratch;
  // A real folder in the form a request needs, with the slash at its end. Were a bad request
  // accepted, the folder's removal would show in the loop below.
  const std::string folder = scratch.path() + "/";
  int uploads = 0;
  // The uploader refers to a local variable, so it has to be unset before the test returns.
  SetCrashDumpUploader([&](const std::string&) { ++uploads; });
  const std::string parent = std::to_string(getppid()), self = std::to_string(getpid());
  const std::string prefix = kCrashDumpHelperArgument;
  struct Case {
    std::string argument;
    bool extraArgument = false;
  };
  // The cases depart from the form "parent,thread,11,1,0,7f00,folder/" by a wrong sender, an extra
  // argument, a field that is no plain number, a zero signal, a folder that is relative or lacks
  // its last slash, a missing field, or a number too large for 32 bits.
  const std::vector<Case> cases = {
      {prefix + self + "," + self + ",11,1,0,7f00," + folder},  // not our parent
      {prefix + "1," + self + ",11,1,0,7f00," + folder},        // init, not our parent either
      {prefix + parent + "," + self + ",11,1,0,7f00," + folder, true},
      {prefix + parent + ",x,11,1,0,7f00," + folder},
      {prefix + parent + "," + self + ",11,1,zz,7f00," + folder},
      {prefix + parent + "," + self + ",11,1,-5,7f00," + folder},
      {prefix + parent + ", " + self + ",11,1,0,7f00," + folder},
      {prefix + parent + "," + self + ",0,1,0,7f00," + folder},
      {prefix + parent + "," + self + ",11,1,0,7f00,relative/folder/"},
      {prefix + parent + "," + self + ",11,1,0,7f00," + scratch.path()},
      {prefix + parent + "," + self + ",11,1,0,7f00"},
      {prefix + parent + ",99999999999," + "11,1,0,7f00," + folder},
      {prefix},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    std::string name = "helper", argument = c.argument, extra = "more";
    char* argv[] = {name.data(), argument.data(), extra.data(), nullptr};
    // True means the argument was taken as a helper request, even though it was refused. argv[2]
    // is filled in either way, so only the count tells whether there is an extra argument.
    EXPECT_TRUE(MaybeRunCrashDumpHelper(c.extraArgument ? 3 : 2, argv));
    EXPECT_TRUE(fs::is_directory(scratch.path()));
  }
  EXPECT_EQ(uploads, 0);

  std::string name = "stub", other = "--stub-write-dum=1", runArgument = "run=1";
  char* plain[] = {name.data(), runArgument.data(), nullptr};
  char* near[] = {name.data(), other.data(), nullptr};
  // With a count of 1 there is no argument to look at, although argv[1] is filled in. The other
  // two calls pass arguments that do not start with the helper's prefix.
  EXPECT_FALSE(MaybeRunCrashDumpHelper(1, plain));
  EXPECT_FALSE(MaybeRunCrashDumpHelper(2, plain));
  EXPECT_FALSE(MaybeRunCrashDumpHelper(2, near));
  SetCrashDumpUploader(nullptr);
}

}  // namespace
}  // namespace sys
