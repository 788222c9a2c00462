/*
 * Runs WriteAll and CopyFileExclusive against real files in a scratch folder, and against
 * /dev/full, where Linux fails each write with ENOSPC. Besides the returned error, the tests check
 * what a failed call leaves behind: the count of bytes written, an untouched target, or no new
 * file.
 */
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

TEST(WriteAll, ReportsWhatWasWrittenWhenTheDeviceIsFull) {
  ScratchFolder scratch;
  const std::string path = scratch / "out";
  struct Case {
    const char* target;
    bool ok;
    std::size_t written;
  };
  const std::string data(100000, 'x');
  for (const Case c : {Case{path.c_str(), true, data.size()}, Case{"/dev/full", false, 0}}) {
    SCOPED_TRACE(c.target);
    const int fd = open(c.target, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // A value that neither case expects, so that the 0 for /dev/full can only come from WriteAll
    // setting it.
    std::size_t written = 12345;
    const Result<void> result = WriteAll(fd, data.data(), data.size(), &written);
    EXPECT_EQ(result.ok(), c.ok);
    EXPECT_EQ(written, c.written);
    if (!c.ok) {
      EXPECT_EQ(result.error(), ENOSPC);
    }
    close(fd);
  }
  EXPECT_EQ(ReadTextFile(path), data);
}

TEST(CopyFileExclusive, CopiesContentAndModeButNeverOverwrites) {
  ScratchFolder scratch;
  const std::string payload(300000, 'z');
  WriteTextFile(scratch / "from", payload);
  // The mode is set after the content, because a write by an unprivileged process clears the
  // set-user-ID bit.
  chmod((scratch / "from").c_str(), 04755);
  ASSERT_TRUE(CopyFileExclusive(scratch / "from", scratch / "to").ok());
  EXPECT_EQ(ReadTextFile(scratch / "to"), payload);
  struct stat st;
  ASSERT_EQ(stat((scratch / "to").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);  // no set-user-ID on the copy

  WriteTextFile(scratch / "taken", "mine");
  const Result<void> taken = CopyFileExclusive(scratch / "from", scratch / "taken");
  EXPECT_FALSE(taken.ok());
  EXPECT_EQ(taken.error(), EEXIST);
  EXPECT_EQ(ReadTextFile(scratch / "taken"), "mine");
  EXPECT_EQ(CopyFileExclusive(scratch / "missing", scratch / "new").error(), ENOENT);
  // A copy that fails for want of a source must not leave an empty target behind.
  EXPECT_FALSE(std::filesystem::exists(scratch / "new"));
}

}  // namespace
}  // namespace sys
