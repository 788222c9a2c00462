/*
 * Runs real programs through SpawnAndWait and takes the wait status it returns apart with the W
 * macros. The tests cover a program that exits, one that cannot start and one ended by a forwarded
 * signal. What a program saw or how far it got comes back through files in a scratch folder.
 */
#include "sys/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

#include "support/scratch_folder.h"

namespace sys {
namespace {

using testing_support::ReadTextFile;
using testing_support::ScratchFolder;
using testing_support::WriteTextFile;

TEST(SpawnAndWait, PassesArgumentsFolderAndExitStatus) {
  ScratchFolder scratch;
  SpawnOptions options;
  options.workingFolder = scratch.path();
  // The program's path and its argv[0] are given separately. After -c and the script, the shell
  // takes the next argument, here empty, as $0, so args begins with a bare |.
  const auto status = SpawnAndWait(
      "/bin/sh", {"", "-c", R"(printf '%s|' "$0" "$@" > args; pwd > where; exit 7)", "", "a b", "\"q\""}, options);
  ASSERT_TRUE(status.ok());
  ASSERT_TRUE(WIFEXITED(status.value()));
  EXPECT_EQ(WEXITSTATUS(status.value()), 7);
  EXPECT_EQ(ReadTextFile(scratch / "args"), "|a b|\"q\"|");
  EXPECT_EQ(ReadTextFile(scratch / "where"), std::filesystem::canonical(scratch.path()).string() + "\n");
}

TEST(SpawnAndWait, ReportsAProgramThatCannotStart) {
  const Result<int> status = SpawnAndWait("/nonexistent/program", {"x"});
  EXPECT_FALSE(status.ok());
  EXPECT_EQ(status.error(), ENOENT);
  EXPECT_EQ(errno, ENOENT);
}

TEST(SpawnAndWait, ForwardsTerminationToTheProgramAndSurvives) {
  ScratchFolder scratch;
  SpawnOptions options;
  options.forwardTerminationSignals = true;
  std::thread killer([&] {
    // Wait until the program runs (it writes its marker), then terminate us.
    while (!std::filesystem::exists(scratch / "started")) std::this_thread::yield();
    // This signals the test process itself, which SIGTERM's default action would end.
    kill(getpid(), SIGTERM);
  });
  // exec keeps the shell's process id, so the signal ends sleep and leaves no child of the shell
  // behind.
  const auto status =
      SpawnAndWait("/bin/sh", {"sh", "-c", "touch '" + scratch / "started" + "'; exec sleep 30"}, options);
  // Joined before the ASSERTs: one that returned early with the thread still joinable would end in
  // std::terminate.
  killer.join();
  ASSERT_TRUE(status.ok());
  ASSERT_TRUE(WIFSIGNALED(status.value()));
  EXPECT_EQ(WTERMSIG(status.value()), SIGTERM);
  // Our own handling is back to what it was.
  struct sigaction current{};
  sigaction(SIGTERM, nullptr, &current);
  EXPECT_EQ(current.sa_handler, SIG_DFL);
}

}  // namespace
}  // namespace sys
