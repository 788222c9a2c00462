/*
 * Checks the life of a temporary folder on the real file system: finding the parent, making a
 * uniquely named private folder in it and deleting a whole tree. Each test works in a scratch
 * folder of its own, and failures are compared by exact errno. Checks that depend on permission
 * bits run through RunUnprivileged, because root is not held back by them.
 */
#include "sys/temp_folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include "support/scratch_folder.h"

namespace sys {
namespace {

using testing_support::ReadTextFile;
using testing_support::RunUnprivileged;
using testing_support::ScopedEnv;
using testing_support::ScratchFolder;
using testing_support::WriteTextFile;

namespace fs = std::filesystem;

TEST(GetTempFolder, ResolvesTmpdirWithATrailingSlash) {
  ScratchFolder scratch;
  fs::create_directory(scratch / "real");
  fs::create_directory_symlink(scratch / "real", scratch / "link");
  const struct {
    std::string tmpdir;
    std::string answer;
  } cases[] = {
      {scratch / "link", fs::canonical(scratch / "real").string() + "/"},
      {scratch / "real/", fs::canonical(scratch / "real").string() + "/"},
      {"", "/tmp/"},  // unset or empty falls back to /tmp
      {"/" + std::string(257, 'a'), "/" + std::string(257, 'a') + "/"},  // 259 with the slash: refused
      {"/" + std::string(256, 'a'), "/" + std::string(256, 'a') + "/"},  // 258: kept, though missing
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tmpdir);
    ScopedEnv env("TMPDIR", c.tmpdir.empty() ? nullptr : c.tmpdir.c_str());
    const Result<std::string> path = GetTempFolder();
    // The expected answer's own length picks the branch: 1 + 257 + 1 = 259 must be refused, while
    // 1 + 256 + 1 = 258 must come back unchanged.
    if (c.answer.size() >= 259) {
      EXPECT_FALSE(path.ok());
      EXPECT_EQ(path.error(), ENAMETOOLONG);
    } else {
      ASSERT_TRUE(path.ok());
      EXPECT_EQ(path.value(), c.answer);
    }
  }
}

TEST(CreateUniqueFolder, MakesAPrivateFolderNamedByTheTickCount) {
  ScratchFolder scratch;
  // Ticks taken on both sides of the call bound the one that the folder's name may carry.
  const std::uint32_t before = GetTickCount();
  const Result<std::string> made = CreateUniqueFolder(scratch.path() + "/");
  const std::uint32_t after = GetTickCount();
  ASSERT_TRUE(made.ok());
  const std::string& path = made.value();
  ASSERT_EQ(path.back(), '/');
  // Cuts off the parent, the slash after it and the one at the end. With the parent /tmp/x (6
  // characters) and the path /tmp/x/1a2b/ (12), it takes 12 - 6 - 2 = 4 characters from position
  // 7: 1a2b.
  const std::string name = path.substr(scratch.path().size() + 1, path.size() - scratch.path().size() - 2);
  const auto tick = static_cast<std::uint32_t>(std::stoul(name, nullptr, 16));
  // Unsigned differences stay right when the counter wraps: with before 0xfffffffe, tick 1 and
  // after 3, this compares 3 with 5.
  EXPECT_LE(tick - before, after - before);
  char expected[16];
  // stoul also accepts capitals and leading zeros, so only formatting the number again shows that
  // the name had neither.
  std::snprintf(expected, sizeof expected, "%x", tick);
  EXPECT_EQ(name, expected);  // lower case, no leading zeros
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask keeps the set-id and sticky bits, so none of those may be set either.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST(CreateUniqueFolder, NeverTakesOverAFolderThatExists) {
  ScratchFolder scratch;
  // Someone else's folders under the next two seconds of tick counts, each
  // holding a file that must stay untouched.
  const std::uint32_t now = GetTickCount();
  std::set<std::string> foreign;
  // Compared with != because now + 2000 may wrap to a small number, where < would end the loop at
  // once.
  for (std::uint32_t n = now; n != now + 2000; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "%x", n);
    fs::create_directory(scratch / name);
    // Stored with a trailing slash, the form CreateUniqueFolder returns; without it the count
    // below would be 0 for a folder taken over too.
    foreign.insert(scratch / name + "/");
  }
  WriteTextFile(*foreign.begin() + "x", "theirs");
  const Result<std::string> made = CreateUniqueFolder(scratch.path());
  ASSERT_TRUE(made.ok());
  const std::string& path = made.value();
  EXPECT_EQ(foreign.count(path), 0u) << path;
  EXPECT_TRUE(fs::is_empty(path));
  EXPECT_EQ(ReadTextFile(*foreign.begin() + "x"), "theirs");
}

// Each thread appends only to its own list, and the outer vector has its full size before the
// first thread starts, so no lock is needed. A failed call adds nothing and shows up as a list
// shorter than 20.
TEST(CreateUniqueFolder, ThreadsRacingForOneTickGetDistinctFolders) {
  ScratchFolder scratch;
  constexpr int kThreads = 16, kEach = 20;
  std::vector<std::vector<std::string>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value, since the loop goes on changing it while the threads run.
    threads.emplace_back([&, t] {
      for (int k = 0; k < kEach; ++k) {
        if (const Result<std::string> path = CreateUniqueFolder(scratch.path()); path.ok()) made[t].push_back(path.value());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<std::string> all;
  for (const auto& list : made) {
    EXPECT_EQ(list.size(), static_cast<std::size_t>(kEach));
    all.insert(list.begin(), list.end());
  }
  // The set merges equal paths, so it reaches 16 * 20 = 320 only if no two calls got the same
  // folder.
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
}

TEST(CreateUniqueFolder, FailsWithTheErrnoOfWhatStoppedIt) {
  ScratchFolder scratch;
  WriteTextFile(scratch / "file", "");
  const struct {
    std::string parent;
    int error;
  } cases[] = {{scratch / "missing/", ENOENT}, {scratch / "file", ENOTDIR}, {std::string(), ENOENT}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.parent);
    const Result<std::string> made = CreateUniqueFolder(c.parent);
    EXPECT_FALSE(made.ok());
    EXPECT_EQ(made.error(), c.error);
  }
  // A folder in which nothing may be created: mkdir's own errno.
  fs::create_directory(scratch / "locked");
  chmod((scratch / "locked").c_str(), 0555);
  const std::string locked = scratch / "locked/";
  // Root could create a folder here despite mode 0555. The lambda turns its check into 0 or 1, as
  // its result comes out as an int.
  EXPECT_EQ(RunUnprivileged([&] { return CreateUniqueFolder(locked).error() == EACCES ? 0 : 1; }), 0);
  EXPECT_TRUE(fs::is_empty(locked));
}

TEST(DeleteFolderTree, RemovesNestedTreesCompletely) {
  ScratchFolder scratch;
  const std::string root = scratch / "tree";
  fs::create_directories(root + "/a/b/c");
  fs::create_directories(root + "/d");
  WriteTextFile(root + "/top.txt", "1");
  WriteTextFile(root + "/a/b/c/deep.txt", "2");
  WriteTextFile(root + "/d/.hidden", "3");
  // Removing a file takes write permission on its folder, not on the file.
  chmod((root + "/top.txt").c_str(), 0400);  // read-only files go too
  EXPECT_TRUE(DeleteFolderTree(root + "/").ok());
  EXPECT_FALSE(fs::exists(root));
  EXPECT_EQ(DeleteFolderTree(root).error(), ENOENT);  // nothing left to remove
}

TEST(DeleteFolderTree, RemovesLinksWithoutFollowingThem) {
  ScratchFolder scratch;
  const std::string outside = scratch / "outside";
  fs::create_directories(outside + "/sub");
  WriteTextFile(outside + "/keep.txt", "keep");
  const std::string root = scratch / "tree";
  fs::create_directories(root);
  fs::create_directory_symlink(outside, root + "/dirlink");
  fs::create_symlink(outside + "/keep.txt", root + "/filelink");
  // The target is missing, so the link can only be removed as a link.
  fs::create_symlink(scratch / "nowhere", root + "/dangling");
  EXPECT_TRUE(DeleteFolderTree(root).ok());
  EXPECT_FALSE(fs::exists(root));
  EXPECT_EQ(ReadTextFile(outside + "/keep.txt"), "keep");
  EXPECT_TRUE(fs::exists(outside + "/sub"));

  // A link given as the folder itself is not entered either.
  fs::create_directory_symlink(outside, scratch / "toplink");
  // The trailing slash matters: path lookup follows a link that is written with one, so this form
  // would lead into outside if it were passed on as it is.
  EXPECT_FALSE(DeleteFolderTree(scratch / "toplink/").ok());
  EXPECT_EQ(ReadTextFile(outside + "/keep.txt"), "keep");
}

TEST(DeleteFolderTree, AnUndeletableEntryKeepsItsParentsAndFails) {
  ScratchFolder scratch;
  // Lets the unprivileged user create the tree in a folder that belongs to the user running the
  // test.
  chmod(scratch.path().c_str(), 0777);
  const std::string root = scratch / "tree";
  // Each check adds 1 when it fails, so 0 means that all three held.
  const int failures = RunUnprivileged([&] {
    int bad = 0;
    fs::create_directories(root + "/stuck");
    fs::create_directories(root + "/free/inner");
    WriteTextFile(root + "/stuck/file", "x");
    WriteTextFile(root + "/free/inner/file", "y");
    chmod((root + "/stuck").c_str(), 0555);  // its entries cannot be removed
    // file cannot be unlinked, so stuck stays, and removing the root then finds it not empty. The
    // error is that of the root, not the EACCES met further down.
    bad += DeleteFolderTree(root).error() == ENOTEMPTY ? 0 : 1;  // the root itself stays
    bad += fs::exists(root + "/stuck/file") ? 0 : 1;
    // free must be gone: one entry that cannot be deleted does not stop the removal of its
    // siblings.
    bad += fs::exists(root + "/free") ? 1 : 0;
    // Gives the owner write access back, so that the rest of the tree can be deleted.
    chmod((root + "/stuck").c_str(), 0755);
    return bad;
  });
  EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace sys
