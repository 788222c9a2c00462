#include "sys/file_io.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "support/scratch_folder.h"

namespace sys {
namespace {

using testing_support::ReadTextFile;
using testing_support::ScratchFolder;
using testing_support::WriteTextFile;

TEST(CopyFileExclusive, CopiesContentAndModeButNeverOverwrites) {
  ScratchFolder scratch;
  const std::string payload(300000, 'z');
  WriteTextFile(scratch / "from", payload);
  chmod((scratch / "from").c_str(), 04755);
  ASSERT_TRUE(CopyFileExclusive(scratch / "from", scratch / "to"));
  EXPECT_EQ(ReadTextFile(scratch / "to"), payload);
  struct stat st;
  ASSERT_EQ(stat((scratch / "to").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);  // no set-user-ID on the copy

  WriteTextFile(scratch / "taken", "mine");
  EXPECT_FALSE(CopyFileExclusive(scratch / "from", scratch / "taken"));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(ReadTextFile(scratch / "taken"), "mine");
  EXPECT_FALSE(CopyFileExclusive(scratch / "missing", scratch / "new"));
  EXPECT_FALSE(std::filesystem::exists(scratch / "new"));
}

}  // namespace
}  // namespace sys
