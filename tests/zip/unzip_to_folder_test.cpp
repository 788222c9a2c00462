// Unpacking archives into folders: where the archive sits in its file, what
// each entry becomes on disk, and every way an entry can fail.
#include "zip/unzip_to_folder.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <random>

#include "support/random_bytes.h"
#include "support/scratch_folder.h"
#include "zip_builder.h"
#include "zip_test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing_support::ReadTextFile;
using testing_support::RecordingReporter;
using testing_support::ScratchFolder;
using testing_support::TreeOf;
using testing_support::UnzipFile;
using testing_support::WriteTextFile;
using testing_support::ZipBuilder;
using testing_support::ZipTestEntry;
using Tree = std::vector<std::string>;

using testing_support::RandomBytes;

// Runs `body` in a child process (for process-wide limits and mounts); its
// exit code counts the failed expectations.
int InChild(const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

class UnzipToFolderTest : public ::testing::Test {
 protected:
  std::string WriteArchive(const std::string& bytes, const std::string& name = "archive.zip") {
    const std::string path = scratch_ / name;
    WriteTextFile(path, bytes);
    return path;
  }

  ScratchFolder scratch_;
  const std::string out_ = scratch_ / "out";
  RecordingReporter reporter_;
};

const std::string kTwoFiles =
    ZipBuilder().Add({"a.txt", "alpha"}).Add({"b/c.txt", std::string(5000, 'c'), /*deflate=*/true}).Build();

TEST_F(UnzipToFolderTest, FindsTheArchiveBehindOtherDataAndUpToTheLimitOfDataAfterIt) {
  struct Case {
    std::size_t before, after;
    bool unpacks;
  };
  const Case cases[] = {
      {0, 0, true},          // a plain archive
      {200000, 0, true},     // the program in front of its page set
      {200000, 4096, true},  // and a signature block behind it
      {0, 65535, true},      // the most a comment could be
      {0, 65536, false},     // the record is past the scanned tail
      {200000, 70000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.before << " bytes before, " << c.after << " after");
    const std::string archive =
        WriteArchive(RandomBytes(c.before, 1) + kTwoFiles + std::string(c.after, '\0'), "file.bin");
    fs::remove_all(out_);
    RecordingReporter reporter;
    EXPECT_EQ(UnzipFile(archive, out_, &reporter), c.unpacks);
    if (c.unpacks) {
      EXPECT_EQ(TreeOf(out_), (Tree{"a.txt", "b/", "b/c.txt"}));
      EXPECT_EQ(ReadTextFile(out_ + "/b/c.txt"), std::string(5000, 'c'));
      EXPECT_EQ(reporter.progress, (std::vector<std::pair<unsigned, unsigned>>{{0, 2}, {1, 2}, {2, 2}}));
    } else {
      EXPECT_FALSE(fs::exists(out_));
      EXPECT_TRUE(reporter.progress.empty());
    }
  }
}

TEST_F(UnzipToFolderTest, DiskNumbersMayBothBeOne) {
  const std::string archive = WriteArchive(ZipBuilder().Add({"a.txt", "alpha"}).Build({.disk = 1, .directoryDisk = 1}));
  EXPECT_TRUE(UnzipFile(archive, out_));
  EXPECT_EQ(ReadTextFile(out_ + "/a.txt"), "alpha");
}

TEST_F(UnzipToFolderTest, AnEndRecordBeyondItsLimitsIsNoArchive) {
  const std::size_t directorySize = 2 * 46 + 5 + 7;  // two records and their names
  const ZipBuilder::EndOverrides cases[] = {
      {.entriesOnDisk = 1},
      {.disk = 1},
      {.directoryDisk = 1},
      {.disk = 2, .directoryDisk = 2},
      {.directorySize = 2 * 46 - 1},
      {.directoryOffset = 100000},
      {.directorySize = directorySize + 1},  // would start before the file
  };
  for (const auto& end : cases) {
    SCOPED_TRACE(testing::Message() << end.entriesOnDisk << "/" << end.disk << "/" << end.directoryDisk << "/"
                                    << end.directorySize << "/" << end.directoryOffset);
    const std::string archive = WriteArchive(ZipBuilder().Add({"a.txt", "alpha"}).Add({"b.txt", "beta"}).Build(end));
    RecordingReporter reporter;
    EXPECT_FALSE(UnzipFile(archive, out_, &reporter));
    EXPECT_TRUE(reporter.progress.empty());
    EXPECT_FALSE(fs::exists(out_));
  }
}

// ZIP64 end records, as streaming tools write even for small archives, are
// read when they agree with the end record whose limits were checked; one
// that tells another story is refused rather than followed.
TEST_F(UnzipToFolderTest, AZip64EndRecordIsReadOnlyWhenItAgrees) {
  for (const long long zip64Entries : {2LL, 3LL}) {
    SCOPED_TRACE(zip64Entries);
    fs::remove_all(out_);
    const std::string archive =
        WriteArchive(ZipBuilder().Add({"a.txt", "alpha"}).Add({"b.txt", "beta"}).Build({.zip64Entries = zip64Entries}));
    EXPECT_EQ(UnzipFile(archive, out_), zip64Entries == 2);
    EXPECT_EQ(TreeOf(out_), (zip64Entries == 2 ? Tree{"a.txt", "b.txt"} : Tree{}));
  }
}

TEST_F(UnzipToFolderTest, AnArchiveWithoutEntriesUnpacksToAnEmptyFolder) {
  for (const std::string& prefix : {std::string(), RandomBytes(3000, 2)}) {
    fs::remove_all(out_);
    RecordingReporter reporter;
    EXPECT_TRUE(UnzipFile(WriteArchive(prefix + ZipBuilder().Build()), out_, &reporter));
    EXPECT_EQ(reporter.progress, (std::vector<std::pair<unsigned, unsigned>>{{0, 0}}));
    EXPECT_TRUE(fs::is_directory(out_));
    EXPECT_TRUE(fs::is_empty(out_));
  }
}

TEST_F(UnzipToFolderTest, ACrcMismatchKeepsTheEntriesBeforeAndRemovesTheDamagedFile) {
  ZipBuilder builder;
  for (int k = 1; k <= 5; ++k) {
    // Sizes on both sides of one output buffer (256 KiB): written on the
    // caller's thread and on the writer thread.
    ZipTestEntry entry{"f" + std::to_string(k) + ".txt", RandomBytes(100000 * k, k), /*deflate=*/k % 2 == 0};
    entry.damageCrc = k == 3;
    builder.Add(entry);
  }
  EXPECT_FALSE(UnzipFile(WriteArchive(builder.Build()), out_, &reporter_));
  EXPECT_EQ(TreeOf(out_), (Tree{"f1.txt", "f2.txt"}));
  EXPECT_EQ(reporter_.progress, (std::vector<std::pair<unsigned, unsigned>>{{0, 5}, {1, 5}, {2, 5}, {5, 5}}));
}

TEST_F(UnzipToFolderTest, DamagedDataFailsItsEntry) {
  std::string truncated = kTwoFiles;  // the deflated entry's data cut short by the local header's start
  const std::string deflatedName = "b/c.txt";
  const std::size_t data = truncated.find(deflatedName) + deflatedName.size();
  truncated[data] = static_cast<char>(0xFF);  // not a valid deflate block type
  EXPECT_FALSE(UnzipFile(WriteArchive(truncated), out_, &reporter_));
  EXPECT_EQ(TreeOf(out_), (Tree{"a.txt", "b/"}));

  // Data that inflates to more than the directory says (inflating stops one
  // byte past it), or to less, fails its entry.
  for (const long long recorded : {1000LL, 200000LL}) {
    SCOPED_TRACE(recorded);
    ZipTestEntry liar{"liar.txt", std::string(100000, 'l'), /*deflate=*/true};
    liar.recordedSize = recorded;
    fs::remove_all(out_ + "3");
    EXPECT_FALSE(UnzipFile(WriteArchive(ZipBuilder().Add({"ok.txt", "ok"}).Add(liar).Build()), out_ + "3"));
    EXPECT_EQ(TreeOf(out_ + "3"), (Tree{"ok.txt"}));
  }

  // A local header that lies past the end of the file: each short read
  // (minizip reads the header field by field) is reported as the end of the
  // file.
  std::string beyond = ZipBuilder().Add({"a.txt", "alpha"}).Build();
  beyond.replace(beyond.find("PK\x01\x02") + 42, 4, "\x00\x00\x10\x00"s);
  RecordingReporter reporter;
  EXPECT_FALSE(UnzipFile(WriteArchive(beyond), out_ + "2", &reporter));
  EXPECT_TRUE(fs::is_empty(out_ + "2"));
  ASSERT_FALSE(reporter.errors.empty());
  EXPECT_EQ(std::count(reporter.errors.begin(), reporter.errors.end(), 38u), std::ssize(reporter.errors));
}

TEST_F(UnzipToFolderTest, FolderEntriesAndImpliedFoldersAreMade) {
  const std::string archive = WriteArchive(ZipBuilder()
                                               .Add({"sub/", ""})
                                               .Add({"sub/a.txt", "a"})
                                               .Add({"x/y/z.txt", "z"})
                                               .Add({"win\\dir\\file.txt", "w"})  // made on Windows
                                               .Add({"attr", "", false, false, 0, 0x10})
                                               .Add({"sub/a.txt/cannot/", ""})  // a folder that cannot be made
                                               .Add({"./dot/../kept.txt", "k"})
                                               .Build());
  EXPECT_TRUE(UnzipFile(archive, out_));
  EXPECT_EQ(TreeOf(out_), (Tree{"attr/", "kept.txt", "sub/", "sub/a.txt", "win/", "win/dir/", "win/dir/file.txt", "x/",
                                "x/y/", "x/y/z.txt"}));
}

TEST_F(UnzipToFolderTest, EveryNameThatLeavesTheDestinationFailsAndWritesNothingOutside) {
  const std::string outside = scratch_ / "outside";
  fs::create_directories(outside);
  const std::string names[] = {
      "../evil.txt",         "a/../../evil.txt", "..\\evil.txt", "/tmp/evil.txt",
      "\\evil.txt",          "C:evil.txt",       "c:\\evil.txt",
      "lnk/evil.txt",  // through the link entry before it, which is written as a file
      "pre/evil.txt",  // through a link that was there before
      outside + "/evil.txt",
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    fs::remove_all(out_);
    fs::create_directories(out_);
    fs::create_directory_symlink(outside, out_ + "/pre");
    const std::string archive = WriteArchive(ZipBuilder()
                                                 .Add({"first.txt", "1"})
                                                 .Add(ZipTestEntry::Unix("lnk", outside, S_IFLNK | 0777))
                                                 .Add({name, "evil"})
                                                 .Build());
    EXPECT_FALSE(UnzipFile(archive, out_));
    EXPECT_EQ(TreeOf(out_), (Tree{"first.txt", "lnk", "pre@"}));
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_EQ(TreeOf(scratch_.path()),
              (Tree{"archive.zip", "out/", "out/first.txt", "out/lnk", "out/pre@", "outside/"}));
  }
}

TEST_F(UnzipToFolderTest, ALinkEntryBecomesAFileAndPermissionsLoseTheirSpecialBits) {
  const mode_t oldMask = umask(022);
  const std::string archive = WriteArchive(ZipBuilder()
                                               .Add(ZipTestEntry::Unix("setup.exe", "#!/bin/sh\n", S_IFREG | 04755))
                                               .Add(ZipTestEntry::Unix("group", "g", S_IFREG | 02770))
                                               .Add(ZipTestEntry::Unix("readme", "r", S_IFREG | 01644))
                                               .Add(ZipTestEntry::Unix("plain", "p", 0600))  // bits without a type
                                               .Add(ZipTestEntry::Unix("link", "/etc/passwd", S_IFLNK | 0777))
                                               .Add({"dos.txt", "d", false, false, 0, 0x01})
                                               .Build());
  EXPECT_TRUE(UnzipFile(archive, out_));
  umask(oldMask);
  const auto modeOf = [&](const std::string& name) {
    struct stat st;
    lstat((out_ + "/" + name).c_str(), &st);
    return st.st_mode;
  };
  EXPECT_EQ(modeOf("setup.exe"), S_IFREG | 0755);
  EXPECT_EQ(modeOf("group"), S_IFREG | 0750);
  EXPECT_EQ(modeOf("readme"), S_IFREG | 0644);
  EXPECT_EQ(modeOf("plain"), S_IFREG | 0600);
  EXPECT_EQ(modeOf("link"), S_IFREG | 0644);
  EXPECT_EQ(ReadTextFile(out_ + "/link"), "/etc/passwd");
  EXPECT_EQ(modeOf("dos.txt"), S_IFREG | 0644);
}

TEST_F(UnzipToFolderTest, NamesAreCutAndDecodedBeforeTheyBecomePaths) {
  const std::string longName = std::string(200, 'd') + "/" + std::string(99, 'f');  // 300 bytes
  const std::string archive = WriteArchive(ZipBuilder()
                                               .Add({longName, "long"})
                                               .Add({"caf\x82.txt", "cp437"})
                                               .Add({"\xE6\x97\xA5.txt", "utf8 without its flag"})
                                               .Add({"nul\0hidden.txt"s, "cut at the NUL"})
                                               .Build());
  EXPECT_TRUE(UnzipFile(archive, out_));
  EXPECT_EQ(TreeOf(out_),
            (Tree{"caf\xC3\xA9.txt", std::string(200, 'd') + "/", longName.substr(0, 259), "nul", "\xE6\x97\xA5.txt"}));

  ZipTestEntry badUtf8{"bad\xFF", "x"};
  badUtf8.utf8Flag = true;
  EXPECT_FALSE(UnzipFile(WriteArchive(ZipBuilder().Add(badUtf8).Build()), scratch_ / "out2"));
  EXPECT_TRUE(fs::is_empty(scratch_ / "out2"));
}

// A disk that fills up: a small tmpfs of a mount namespace of our own where
// the system allows one, else a file-size limit, which fails writes the same
// way (EFBIG, also 112).
TEST_F(UnzipToFolderTest, AFullDiskIsReportedAs112AndRemovesThePartialFile) {
  const std::string archive =
      WriteArchive(ZipBuilder().Add({"small.txt", "fits"}).Add({"big.bin", RandomBytes(1 << 20, 3)}).Build());
  const std::string target = scratch_ / "disk";
  fs::create_directories(target);
  const int failures = InChild([&] {
    const bool mounted = (unshare(CLONE_NEWNS) == 0 || unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0) &&
                         mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                         mount("tmpfs", target.c_str(), "tmpfs", 0, "size=256k") == 0;
    if (!mounted) {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{256 * 1024, 256 * 1024};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 50;
    }
    std::fprintf(stderr, "filling %s\n", mounted ? "a 256 KiB tmpfs" : "a 256 KiB file-size limit");
    RecordingReporter reporter;
    int failed = 0;
    failed += UnzipFile(archive, target + "/out", &reporter);
    // With several threads the small entry may be the one that meets the
    // full disk, while the large one in flight holds the space: then
    // nothing before it is kept, and still no partial file stays.
    const Tree kept = TreeOf(target + "/out");
    failed += kept != Tree{"small.txt"} && !kept.empty();
    failed += reporter.errors != std::vector<unsigned>{112};
    return failed;
  });
  EXPECT_EQ(failures, 0);
}

// Archives as the usual tools write them, streamed ones (with data
// descriptors after each entry's data) among them.
TEST_F(UnzipToFolderTest, ArchivesMadeByTheZipToolUnpack) {
  const std::string input = scratch_ / "input";
  fs::create_directories(input + "/bin");
  WriteTextFile(input + "/bin/setup.exe", "#!/bin/sh\necho setup\n");
  fs::permissions(input + "/bin/setup.exe", fs::perms(0755));
  WriteTextFile(input + "/text.txt", std::string(300000, 't'));
  WriteTextFile(input + "/random.bin", RandomBytes(200000, 4));
  struct Case {
    std::string label, command;
    Tree tree;
  };
  const Case cases[] = {
      {"folder tree", "zip -qr '" + scratch_ / "tree.zip" + "' .", {"bin/", "bin/setup.exe", "random.bin", "text.txt"}},
      {"streamed files",
       "zip -q - bin/setup.exe text.txt random.bin | cat > '" + scratch_ / "tree.zip" + "'",
       {"bin/", "bin/setup.exe", "random.bin", "text.txt"}},
      {"streamed standard input", "cat text.txt | zip -q - - | cat > '" + scratch_ / "tree.zip" + "'", {"-"}},
      // seekable output: no descriptors, but ZIP64 sizes in the local header
      {"standard input into a file", "cat text.txt | zip -q - - > '" + scratch_ / "tree.zip" + "'", {"-"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove(scratch_ / "tree.zip");
    fs::remove_all(out_);
    ASSERT_EQ(std::system(("cd '" + input + "' && " + c.command).c_str()), 0);
    EXPECT_TRUE(UnzipFile(scratch_ / "tree.zip", out_));
    EXPECT_EQ(TreeOf(out_), c.tree);
    if (c.tree.size() > 1) {
      EXPECT_EQ(ReadTextFile(out_ + "/random.bin"), ReadTextFile(input + "/random.bin"));
      EXPECT_EQ(fs::status(out_ + "/bin/setup.exe").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    }
    EXPECT_EQ(ReadTextFile(out_ + "/" + (c.tree.size() > 1 ? "text.txt" : "-")), ReadTextFile(input + "/text.txt"));
  }
}

}  // namespace
