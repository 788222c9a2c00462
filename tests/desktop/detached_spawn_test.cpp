#include "sys/detached_spawn.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "desktop/desktop_session.h"
#include "support/scratch_folder.h"

namespace {

using install_tests::Record;
using install_tests::Session;

TEST(SpawnDetached, StartsTheProgramAsNoChildOfOursInItsFolder) {
  testing_support::ScratchFolder scratch;
  const std::string out = scratch / "record";
  testing_support::ScopedEnv recordTo("STUBTEST_OUT", out.c_str());
  struct Case {
    const char* what;
    std::string folder;
    std::string expectedFolder;
  } cases[] = {
      {"given folder", scratch.path(), install_tests::RealPath(scratch.path())},
      {"missing folder", scratch / "gone", "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(out);
    const std::vector<std::string> argv{"named", "a b", "", "$HOME", "*"};
    ASSERT_EQ(0, sys::SpawnDetached(Session().recorder, argv, c.folder).error());
    Record record;
    ASSERT_TRUE(install_tests::WaitForRecord(out, record));
    EXPECT_EQ(c.expectedFolder, record.folder);
    // The kernel gives a script's interpreter the path, not argv[0].
    EXPECT_EQ((std::vector<std::string>{Session().recorder, "a b", "", "$HOME", "*"}), record.argv);
    EXPECT_NE(getpid(), record.parent);
    // Nothing of it is left for us to reap, running or ended.
    errno = 0;
    EXPECT_EQ(-1, waitpid(-1, nullptr, WNOHANG));
    EXPECT_EQ(ECHILD, errno);
  }
}

TEST(SpawnDetached, ReportsWhyTheProgramDidNotStart) {
  testing_support::ScratchFolder scratch;
  testing_support::WriteTextFile(scratch / "plain", "not a program\n");
  EXPECT_EQ(ENOENT, sys::SpawnDetached(scratch / "missing", {"missing"}, scratch.path()).error());
  // Permission bits mean nothing to root for reading, but execution needs a
  // bit set for anyone.
  EXPECT_EQ(EACCES, sys::SpawnDetached(scratch / "plain", {"plain"}, scratch.path()).error());
  EXPECT_EQ(EACCES, sys::SpawnDetached(scratch.path(), {"folder"}, scratch.path()).error());
}

}  // namespace
