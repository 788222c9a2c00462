/*
 * Adds files to an archive one call at a time and reads the result back through the project's own
 * reader, the unzip tool and a full extraction. Each test works in its own scratch folder and ends
 * by listing it, so a temporary file left behind fails the test. The failure test compares the
 * archive byte for byte with a copy taken beforehand, after provoking a write error in a child
 * process.
 */
#include "zip/add_file_to_zip.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <filesystem>
#include <random>

#include "support/scratch_folder.h"
#include "zip/archive_reader.h"
#include "zip_test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadTextFile;
using testing_support::ScratchFolder;
using testing_support::TreeOf;
using testing_support::UnzipFile;
using testing_support::WriteTextFile;

// Lists names as stored, in directory order and with duplicates kept. An archive that cannot be
// opened gives an empty list, and an entry that cannot be reached ends the list early. The
// reader's scope ends before the descriptor is closed.
std::vector<std::string> EntryNames(const std::string& archive) {
  const int fd = open(archive.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<std::string> names;
  if (const auto reader = zip::ArchiveReader::Open(fd, nullptr)) {
    zip::EntryInfo info;
    for (unsigned k = 0; k < reader->entryCount() && reader->MoveTo(k, info); ++k) names.push_back(info.storedName);
  }
  close(fd);
  return names;
}

class AddFileToZipTest : public ::testing::Test {
 protected:
  ScratchFolder scratch_;
  // Built from scratch_, so it must stay declared after it. The file does not exist until a test
  // adds something.
  const std::string archive_ = scratch_ / "log.zip";
};

TEST_F(AddFileToZipTest, TheFirstCallCreatesTheArchiveAndEachFurtherCallAddsAnEntry) {
  fs::create_directories(scratch_ / "other");
  WriteTextFile(scratch_ / "installer_log_1.txt", "first log\r\n");
  WriteTextFile(scratch_ / "setup.log", std::string(100000, 's'));
  // Entries carry the file name without its folder, so this one is also stored as setup.log. It is
  // added beside the earlier entry, not in its place.
  WriteTextFile(scratch_ / "other/setup.log", "same name, other folder");
  EXPECT_TRUE(zip::AddFileToZip(scratch_ / "installer_log_1.txt", archive_));
  EXPECT_EQ(EntryNames(archive_), (std::vector<std::string>{"installer_log_1.txt"}));
  EXPECT_TRUE(zip::AddFileToZip(scratch_ / "setup.log", archive_));
  EXPECT_TRUE(zip::AddFileToZip(scratch_ / "other/setup.log", archive_));
  EXPECT_EQ(EntryNames(archive_), (std::vector<std::string>{"installer_log_1.txt", "setup.log", "setup.log"}));
  EXPECT_LT(fs::file_size(archive_), 2000u);  // deflated
  // The usual tool reads it too, and nothing is left beside it.
  EXPECT_EQ(std::system(("unzip -tqq '" + archive_ + "'").c_str()), 0);
  EXPECT_TRUE(UnzipFile(archive_, scratch_ / "out"));
  EXPECT_EQ(ReadTextFile(scratch_ / "out/installer_log_1.txt"), "first log\r\n");
  EXPECT_EQ(TreeOf(scratch_.path()),
            (std::vector<std::string>{"installer_log_1.txt", "log.zip", "other/", "other/setup.log", "out/",
                                      "out/installer_log_1.txt", "out/setup.log", "setup.log"}));
}

TEST_F(AddFileToZipTest, AFailureLeavesTheArchiveAsItWasOrNoArchive) {
  // Random bytes hardly deflate, so each copy of the noise takes about 300000 bytes in an archive.
  // The fixed seed keeps the sizes the same on every run.
  std::mt19937 generator(7);
  std::string noise(300000, '\0');
  for (char& c : noise) c = static_cast<char>(generator());
  WriteTextFile(scratch_ / "noise.bin", noise);
  WriteTextFile(scratch_ / "small.txt", "small");
  ASSERT_TRUE(zip::AddFileToZip(scratch_ / "noise.bin", archive_));
  const std::string before = ReadTextFile(archive_);

  EXPECT_FALSE(zip::AddFileToZip(scratch_ / "missing.txt", archive_));
  WriteTextFile(scratch_ / "not-a-zip", "plain text");
  EXPECT_FALSE(zip::AddFileToZip(scratch_ / "small.txt", scratch_ / "not-a-zip"));
  EXPECT_EQ(ReadTextFile(scratch_ / "not-a-zip"), "plain text");

  // A write that fails halfway: the new entry does not fit under the limit.
  // In place, minizip would already have overwritten the old directory.
  std::fflush(nullptr);
  // The size limit applies to a whole process, so a child takes it and the parent can still write
  // freely.
  const pid_t pid = fork();
  if (pid == 0) {
    // The signal's default action would kill the child. Ignored, it lets the write fail with an
    // error that AddFileToZip has to handle.
    signal(SIGXFSZ, SIG_IGN);
    // One copy of about 300000 bytes fits under 450000, two at about 600000 do not.
    const rlimit limit{450000, 450000};
    setrlimit(RLIMIT_FSIZE, &limit);
    const bool addedToOld = zip::AddFileToZip(scratch_ / "noise.bin", archive_);
    const bool addedToNew = zip::AddFileToZip(scratch_ / "noise.bin", scratch_ / "new.zip");  // fits once
    const bool addedTwice = addedToNew && zip::AddFileToZip(scratch_ / "noise.bin", scratch_ / "new.zip");
    // Each bit marks one wrong outcome, so 0 means all went as expected and 3 would mean the old
    // archive grew and the new one was not made. _exit runs no destructors, which leaves the
    // fixture to the parent.
    _exit((addedToOld ? 1 : 0) | (addedToNew ? 0 : 2) | (addedTwice ? 4 : 0));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadTextFile(archive_), before);
  EXPECT_EQ(EntryNames(scratch_ / "new.zip"), (std::vector<std::string>{"noise.bin"}));
  EXPECT_EQ(TreeOf(scratch_.path()),
            (std::vector<std::string>{"log.zip", "new.zip", "noise.bin", "not-a-zip", "small.txt"}));
}

}  // namespace
