// The file steps root takes: opening the user's package, the sealed program,
// the run's folder and the checked copy. Run as root, as CI runs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "downloader/download_meta.h"
#include "downloader/sha1.h"
#include "rootside/no_follow_open.h"
#include "rootside/sha256_digest.h"
#include "rootside/root_work_folder.h"
#include "rootside/sealed_image.h"
#include "rootside/verified_copy.h"
#include "support/run_command.h"
#include "support/scratch_folder.h"

namespace rootside {
namespace {

namespace fs = std::filesystem;
using testing_support::ReadTextFile;
using testing_support::ScratchFolder;
using testing_support::WriteTextFile;

TEST(OpenRegularFileNoFollow, OpensOnlyARegularFileReachedWithoutALink) {
  ScratchFolder scratch;
  fs::create_directories(scratch / "real");
  WriteTextFile(scratch / "real/package.zip", "package");
  fs::create_symlink(scratch / "real/package.zip", scratch / "link.zip");
  fs::create_symlink(scratch / "real", scratch / "linked-folder");
  mkfifo((scratch / "fifo").c_str(), 0600);
  const struct {
    const char* name;
    std::string path;
    int error;
  } cases[] = {
      {"the file itself", scratch / "real/package.zip", 0},
      {"a link in its place", scratch / "link.zip", ELOOP},
      {"a linked folder on the way", scratch / "linked-folder/package.zip", ELOOP},
      {"a FIFO (the open must not hang)", scratch / "fifo", EINVAL},
      {"a folder", scratch / "real", EINVAL},
      {"a relative path", "real/package.zip", EINVAL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    errno = 0;
    const sys::UniqueFd fd = OpenRegularFileNoFollow(c.path);
    EXPECT_EQ(fd.Valid(), c.error == 0);
    if (c.error != 0) {
      EXPECT_EQ(errno, c.error);
    }
  }
}

TEST(SealedImage, RunsAsTheCopyAndNothingCanChangeIt) {
  ScratchFolder scratch;
  const std::string program = scratch / "program";
  WriteTextFile(program, "#!/bin/sh\necho original\n");
  chmod(program.c_str(), 0755);
  const sys::UniqueFd source(open(program.c_str(), O_RDONLY | O_CLOEXEC));
  const sys::UniqueFd sealed = SealedCopyOf(source.Get());
  ASSERT_TRUE(sealed.Valid()) << strerror(errno);
  // The file it was made from changes; the sealed copy does not.
  WriteTextFile(program, "#!/bin/sh\necho changed\n");
  const std::string self = "/proc/self/fd/" + std::to_string(sealed.Get());
  EXPECT_EQ(write(sealed.Get(), "x", 1), -1);
  for (const int flags : {O_WRONLY, O_RDWR | O_TRUNC}) {
    errno = 0;
    const sys::UniqueFd writable(open(self.c_str(), flags | O_CLOEXEC));
    if (writable) {
      EXPECT_EQ(write(writable.Get(), "#", 1), -1) << "a write to the sealed copy went through";
      EXPECT_EQ(ftruncate(writable.Get(), 0), -1);
    }
  }
  EXPECT_NE(fchmod(sealed.Get(), 0777), 0) << "the copy's mode is sealed too";
  // The kernel holds the copy to it: no write, no change of size, and the
  // seals themselves can no longer be taken off.
  const int seals = fcntl(sealed.Get(), F_GET_SEALS);
  for (const int seal : {F_SEAL_WRITE, F_SEAL_SHRINK, F_SEAL_GROW, F_SEAL_SEAL})
    EXPECT_NE(seals & seal, 0) << "seal " << seal << " missing";
  // It runs as /proc/self/fd/N, the way the child of a start runs it.
  const pid_t child = fork();
  if (child == 0) {
    dup2(sealed.Get(), 3);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    execl("/proc/self/fd/3", "program", nullptr);
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(RootWorkFolder, IsMadeFreshInRootsOwnBaseAndGoesWithItsOwner) {
  ASSERT_EQ(geteuid(), 0u) << "the root side's folder is root's";
  ScratchFolder scratch;
  const std::string base = scratch / "base";
  std::string made;
  {
    auto folder = RootWorkFolder::Create(base);
    ASSERT_TRUE(folder) << strerror(errno);
    made = folder->path();
    struct stat st{};
    ASSERT_EQ(lstat(base.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(lstat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, 0u);
    auto second = RootWorkFolder::Create(base);
    ASSERT_TRUE(second);
    EXPECT_NE(second->path(), made);
    // A link planted inside is removed, not followed.
    WriteTextFile(scratch / "outside", "stays");
    fs::create_symlink(scratch.path(), made + "/link");
  }
  EXPECT_FALSE(fs::exists(made));
  EXPECT_EQ(ReadTextFile(scratch / "outside"), "stays");

  // A run killed before it removed its folder: the next run removes it,
  // but not the folder of a run that still holds its own, nor other names.
  fs::create_directories(base + "/run-Killed/unpacked");
  fs::create_directories(base + "/kept");
  {
    auto live = RootWorkFolder::Create(base);
    ASSERT_TRUE(live);
    EXPECT_FALSE(fs::exists(base + "/run-Killed"));
    auto next = RootWorkFolder::Create(base);
    ASSERT_TRUE(next);
    EXPECT_TRUE(fs::exists(live->path())) << "a live run's folder was taken";
  }
  EXPECT_TRUE(fs::exists(base + "/kept"));

  // A base that another account could change, or a link, is refused.
  fs::create_directories(scratch / "open");
  chmod((scratch / "open").c_str(), 0777);
  fs::create_directories(scratch / "theirs");
  chown((scratch / "theirs").c_str(), 65534, 65534);
  fs::create_directory_symlink(base, scratch / "linked");
  for (const char* refused : {"open", "theirs", "linked"}) {
    errno = 0;
    EXPECT_FALSE(RootWorkFolder::Create(scratch / refused)) << refused;
    if (!fs::is_symlink(scratch / refused)) {
      EXPECT_TRUE(fs::is_empty(scratch / refused)) << refused;
    }
  }
}

TEST(CopyIntoFolder, HashesExactlyTheBytesOfTheCopy) {
  ScratchFolder scratch;
  std::string bytes;
  for (int i = 0; i < (3 << 20) + 17; ++i) bytes += static_cast<char>(i * 7);
  WriteTextFile(scratch / "package.zip", bytes);
  fs::create_directories(scratch / "root");
  const sys::UniqueFd folder(open((scratch / "root").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const sys::UniqueFd source(open((scratch / "package.zip").c_str(), O_RDONLY | O_CLOEXEC));
  const auto copy = CopyIntoFolder(source.Get(), folder.Get(), "copy.zip", bytes.size());
  ASSERT_TRUE(copy) << strerror(errno);
  EXPECT_EQ(ReadTextFile(scratch / "root/copy.zip"), bytes);
  EXPECT_EQ(FormatSha256(copy->sha256) + "  " + (scratch / "package.zip") + "\n",
            testing_support::RunCommand("sha256sum '" + (scratch / "package.zip") + "'").output);
  struct stat st{};
  ASSERT_EQ(fstat(copy->fd.Get(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // A name that is taken, or more bytes than allowed: no copy, and nothing
  // left of a partial one.
  lseek(source.Get(), 0, SEEK_SET);
  EXPECT_FALSE(CopyIntoFolder(source.Get(), folder.Get(), "copy.zip", bytes.size()));
  EXPECT_EQ(errno, EEXIST);
  lseek(source.Get(), 0, SEEK_SET);
  EXPECT_FALSE(CopyIntoFolder(source.Get(), folder.Get(), "big.zip", bytes.size() - 1));
  EXPECT_EQ(errno, EFBIG);
  EXPECT_FALSE(fs::exists(scratch / "root/big.zip"));
}

// The user side's digest of the download: one pass that checks each block
// against the meta file again, so that a package changed after the engine's
// check gets no digest at all.
TEST(DigestOfVerifiedFile, IsTheDigestOfExactlyTheVerifiedBytes) {
  ScratchFolder scratch;
  std::string bytes;
  for (int i = 0; i < (2 << 20) + 5; ++i) bytes += static_cast<char>(i * 13);
  downloader::DownloadMetaSimple meta;
  meta.total = static_cast<std::int64_t>(bytes.size());
  for (std::size_t at = 0; at < bytes.size(); at += 1 << 20) {
    const std::size_t n = std::min<std::size_t>(1 << 20, bytes.size() - at);
    ASSERT_TRUE(downloader::Sha1Digest(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data() + at), n),
                                       meta.digests.emplace_back()));
  }
  struct Case {
    const char* name;
    std::string file;
    bool verified;
  };
  std::string changed = bytes;
  changed[(1 << 20) + 3] ^= 1;
  const Case cases[] = {
      {"the verified package", bytes, true},
      {"one byte changed in the second block", changed, false},
      {"a byte more", bytes + "x", false},
      {"a byte less", bytes.substr(0, bytes.size() - 1), false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteTextFile(scratch / "package.zip", c.file);
    const sys::UniqueFd package(open((scratch / "package.zip").c_str(), O_RDONLY | O_CLOEXEC));
    const auto digest = DigestOfVerifiedFile(package.Get(), meta);
    ASSERT_EQ(digest.has_value(), c.verified);
    if (digest)
      EXPECT_EQ(FormatSha256(*digest) + "  " + (scratch / "package.zip") + "\n",
                testing_support::RunCommand("sha256sum '" + (scratch / "package.zip") + "'").output);
  }
}

}  // namespace
}  // namespace rootside
