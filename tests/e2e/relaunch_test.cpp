// The program as a user starts it: build/stub under a scratch TMPDIR, with a
// support copy of its log kept outside that folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>

#include "support/scratch_folder.h"
#include "sys/process.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadTextFile;
using testing_support::ScratchFolder;

struct StubRun {
  int exitCode = -1;
  std::string log;
  std::string errors;  // what the program wrote to its standard error
};

class RelaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp_);
    fs::create_directories(bin_);
    // A copy of the program in a folder with a blank in its name, as a
    // user's download folder may have.
    fs::copy_file(STUB_PATH, stub_);
  }

  StubRun Start(std::vector<std::string> extraArgs, const std::string& tmpdir, const std::string& program = {}) {
    const std::string keptLog = scratch_ / "kept.log";
    const std::string errors = scratch_ / "errors.txt";
    fs::remove(keptLog);
    std::vector<std::string> argv = {program.empty() ? stub_ : program};
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
    // No display: the program ends without a window. Its cache folder is the test's.
    const std::string script = "unset DISPLAY WAYLAND_DISPLAY; TMPDIR='" + tmpdir + "' STUB_KEEP_LOG='" + keptLog +
                               "' XDG_CACHE_HOME='" + cache_ + "' exec \"$@\" 2>'" + errors + "'";
    std::vector<std::string> shArgv = {"sh", "-c", script, "sh"};
    shArgv.insert(shArgv.end(), argv.begin(), argv.end());
    const auto status = sys::SpawnAndWait("/bin/sh", shArgv);
    StubRun run;
    if (status.ok() && WIFEXITED(status.value())) run.exitCode = WEXITSTATUS(status.value());
    if (fs::exists(keptLog)) run.log = ReadTextFile(keptLog);
    run.errors = ReadTextFile(errors);
    return run;
  }

  // Starts the program stopped right after its exec, in a mount namespace
  // of its own, runs `swap` there and only then lets it go on: whatever
  // `swap` does to the program's path happens before the program's first
  // instruction. `swap` runs in a forked child, so it may only make system
  // calls.
  StubRun StartAndSwapBeforeItRuns(const std::function<bool()>& swap) {
    const std::string keptLog = scratch_ / "kept.log";
    fs::remove(keptLog);
    std::vector<std::string> environment = {"TMPDIR=" + tmp_, "STUB_KEEP_LOG=" + keptLog, "XDG_CACHE_HOME=" + cache_};
    for (char** variable = environ; *variable != nullptr; ++variable) {
      if (std::strncmp(*variable, "TMPDIR=", 7) != 0 && std::strncmp(*variable, "STUB_KEEP_LOG=", 14) != 0 &&
          std::strncmp(*variable, "XDG_CACHE_HOME=", 15) != 0 && std::strncmp(*variable, "DISPLAY=", 8) != 0 &&
          std::strncmp(*variable, "WAYLAND_DISPLAY=", 16) != 0) {
        environment.emplace_back(*variable);
      }
    }
    std::vector<char*> envp;
    for (auto& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);
    std::string program = stub_;
    char* argv[] = {program.data(), nullptr};

    const pid_t helper = ::fork();
    if (helper == 0) {
      if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        ::_exit(101);
      }
      const pid_t launcher = ::fork();
      if (launcher == 0) {
        ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        ::execve(argv[0], argv, envp.data());
        ::_exit(102);
      }
      int status = 0;
      if (launcher < 0 || ::waitpid(launcher, &status, 0) != launcher || !WIFSTOPPED(status)) ::_exit(103);
      const bool swapped = swap();
      ::ptrace(PTRACE_DETACH, launcher, nullptr, nullptr);
      if (::waitpid(launcher, &status, 0) != launcher || !WIFEXITED(status)) ::_exit(104);
      ::_exit(swapped ? WEXITSTATUS(status) : 105);
    }
    int status = 0;
    StubRun run;
    if (helper > 0 && ::waitpid(helper, &status, 0) == helper && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    if (fs::exists(keptLog)) run.log = ReadTextFile(keptLog);
    return run;
  }

  static bool HasLine(const std::string& log, const std::string& message) {
    return log.find("DEBUG] " + message + "\r\n") != std::string::npos;
  }

  ScratchFolder scratch_;
  const std::string tmp_ = scratch_ / "tmp";
  const std::string bin_ = scratch_ / "my downloads";
  const std::string stub_ = bin_ + "/stub";
  const std::string cache_ = scratch_ / "cache";
};

TEST_F(RelaunchTest, CopyRunsWithRunAndShortcutAndNothingIsLeftBehind) {
  const StubRun run = Start({"abc", "passthro=/S /v"}, tmp_);
  EXPECT_EQ(run.exitCode, 0);
  ASSERT_FALSE(run.log.empty());
  // The copy saw an empty program name, the launcher's arguments, run=1 and
  // the launcher's own path.
  EXPECT_TRUE(HasLine(run.log, "Argument 0: ")) << run.log;
  EXPECT_TRUE(HasLine(run.log, "Argument 1: abc"));
  EXPECT_TRUE(HasLine(run.log, "Argument 2: passthro=/S /v"));
  EXPECT_TRUE(HasLine(run.log, "Argument 3: run=1"));
  EXPECT_TRUE(HasLine(run.log, "Argument 4: shortcut=" + stub_));
  EXPECT_TRUE(HasLine(run.log, "Stub path: " + stub_));
  EXPECT_TRUE(HasLine(run.log, "Stub folder: " + bin_));
  EXPECT_TRUE(HasLine(run.log, "passthroughParameters: /S /v"));
  EXPECT_TRUE(HasLine(run.log, "Property osbits: 64") || HasLine(run.log, "Property osbits: 32"));
  EXPECT_TRUE(std::regex_search(run.log, std::regex(R"(DEBUG\] Property lang: (en|jp|de)\r\n)")));
  EXPECT_TRUE(std::regex_search(run.log, std::regex(R"(DEBUG\] machineId: [PVX]-[0-9A-FX-]{36}\r\n)")));
  EXPECT_TRUE(fs::is_empty(tmp_)) << "left behind in " << tmp_;
  EXPECT_EQ(fs::directory_iterator(bin_)->path(), stub_);  // nothing beside the program either
}

// The program finds its page set behind its own code, with a signature-sized
// block of other data after it too; 70,000 bytes after it hide it.
TEST_F(RelaunchTest, ThePageSetIsUnpackedFromTheProgramAndRemovedAtExit) {
  struct Case {
    std::size_t trailing;
    bool found;
  };
  for (const Case c : {Case{0, true}, Case{4096, true}, Case{70000, false}}) {
    SCOPED_TRACE(c.trailing);
    fs::remove(stub_);
    fs::copy_file(STUB_PATH, stub_);
    std::ofstream(stub_, std::ios::binary | std::ios::app) << std::string(c.trailing, '\x5A');
    const StubRun run = Start({}, tmp_);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(HasLine(run.log, "Load Resource from pe.")) << run.log;
    EXPECT_EQ(HasLine(run.log, "Load Resource from pe finished."), c.found);
    EXPECT_EQ(run.log.find("ERROR] Load Resource from pe failed.\r\n") != std::string::npos, !c.found);
    // Its language list reaches the choice: the page set's three, else none.
    EXPECT_EQ(HasLine(run.log, "Page set language: en") && HasLine(run.log, "Page set language: jp") &&
                  HasLine(run.log, "Page set language: de"),
              c.found);
    // The web-process module the program carries goes beside the pages.
    EXPECT_EQ(run.log.find("DEBUG] Web page module written: ") != std::string::npos, c.found);
    EXPECT_TRUE(fs::is_empty(tmp_)) << "left behind in " << tmp_;
  }
}

TEST_F(RelaunchTest, RunArgumentInAnyCaseSkipsTheCopy) {
  const StubRun run = Start({"RUN=1"}, tmp_);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(HasLine(run.log, "Argument 0: " + stub_)) << run.log;
  EXPECT_TRUE(HasLine(run.log, "Argument 1: RUN=1"));
  EXPECT_TRUE(HasLine(run.log, "Stub path: "));  // no shortcut= argument
  EXPECT_TRUE(fs::is_empty(tmp_));
}

TEST_F(RelaunchTest, ALocalRedirectionFileStopsTheProgramAtOnce) {
  testing_support::WriteTextFile(stub_ + ".local", "");
  const StubRun run = Start({}, tmp_);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.log, "");
  EXPECT_TRUE(fs::is_empty(tmp_));
}

// Any account may put a file beside the program in a shared folder such as
// /tmp: only the user's own (above) or root's stops it. Another account's
// file, folder or link (judged by the link's owner, whatever it points to)
// is ignored, and the program runs as ever.
TEST_F(RelaunchTest, ALocalFileOfAnotherAccountIsIgnored) {
  constexpr uid_t kOtherAccount = 54321;  // no account of the machine: ownership is all that counts
  const std::string local = stub_ + ".local";
  const std::string usersOwn = scratch_ / "users-own";
  testing_support::WriteTextFile(usersOwn, "");
  struct Case {
    const char* name;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"a file", [&] { testing_support::WriteTextFile(local, ""); }},
      {"a folder", [&] { fs::create_directory(local); }},
      {"a link to a file of the user's", [&] { fs::create_symlink(usersOwn, local); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(local);
    c.make();
    ASSERT_EQ(::lchown(local.c_str(), kOtherAccount, kOtherAccount), 0) << std::strerror(errno);
    const StubRun run = Start({}, tmp_);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(HasLine(run.log, "Stub path: " + stub_)) << run.log;
    EXPECT_TRUE(fs::is_empty(tmp_)) << "left behind in " << tmp_;
  }
  fs::remove_all(local);
}

// The launcher says why and ends: the installer never runs, neither as a
// copy nor in place, where its product object would have made the edition's
// folder in the user's cache folder.
TEST_F(RelaunchTest, WithoutATemporaryFolderNothingIsCopiedOrStarted) {
  const std::string missing = scratch_ / "missing";
  const StubRun run = Start({}, missing);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.errors, "stub: no private temporary folder could be made under " + missing + "/\n");
  EXPECT_EQ(run.log, "");
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_FALSE(fs::exists(cache_));
  EXPECT_EQ(fs::directory_iterator(bin_)->path(), stub_);  // no copy beside the program
}

// A file name may hold quotes or end in a backslash: the copy still gets
// exactly that path and no argument that the name spells out.
TEST_F(RelaunchTest, AnyFileNameReachesTheCopyAsItsStubPathAndNothingMore) {
  for (const std::string name : {R"(setup" passthro="-q evil" y=")", R"(a" passthro="evil" b")", R"(setup\)"}) {
    SCOPED_TRACE(name);
    const std::string program = bin_ + "/" + name;
    fs::copy_file(STUB_PATH, program);
    const StubRun run = Start({"abc"}, tmp_, program);
    fs::remove(program);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(HasLine(run.log, "Argument 1: abc")) << run.log;
    EXPECT_TRUE(HasLine(run.log, "Argument 2: run=1"));
    EXPECT_TRUE(HasLine(run.log, "Argument 3: shortcut=" + program));
    EXPECT_EQ(run.log.find("Argument 4: "), std::string::npos);
    EXPECT_TRUE(HasLine(run.log, "Stub path: " + program));
    EXPECT_TRUE(HasLine(run.log, "Stub folder: " + bin_));
    EXPECT_TRUE(HasLine(run.log, "passthroughParameters: "));
    EXPECT_TRUE(fs::is_empty(tmp_)) << "left behind in " << tmp_;
  }
}

// Whoever can write to the program's folder could put another file at its
// path once it has started; what runs as the copy is still the program.
TEST_F(RelaunchTest, TheCopyIsOfTheRunningProgramWhateverItsPathNamesByThen) {
  ASSERT_EQ(::geteuid(), 0u) << "a mount namespace of its own needs root";
  const std::string marker = scratch_ / "impostor ran";
  const std::string impostor = scratch_ / "impostor";
  const std::string script = "#!/bin/sh\necho ran > '" + marker + "'\n";
  const auto writeImpostor = [&](const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
    const bool written = fd >= 0 && ::write(fd, script.data(), script.size()) == static_cast<ssize_t>(script.size());
    return ::close(fd) == 0 && written;
  };
  const struct {
    const char* name;
    std::function<bool()> swap;
  } cases[] = {
      {"replaced by another file", [&] { return ::rename(impostor.c_str(), stub_.c_str()) == 0; }},
      {"hidden under a mount",
       [&] { return ::mount("none", bin_.c_str(), "tmpfs", 0, "mode=0755") == 0 && writeImpostor(stub_); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(stub_);
    fs::copy_file(STUB_PATH, stub_);
    ASSERT_TRUE(writeImpostor(impostor));
    const StubRun run = StartAndSwapBeforeItRuns(c.swap);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(HasLine(run.log, "Argument 1: run=1")) << run.log;
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_TRUE(fs::is_empty(tmp_)) << "left behind in " << tmp_;
    fs::remove(marker);
    fs::remove(impostor);
  }
}

}  // namespace
