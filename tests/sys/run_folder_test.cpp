// Run folders in a temporary folder of the test's own, held by real
// processes: who removes one, what a later run clears away and what it must
// leave alone.
#include "sys/run_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "support/scratch_folder.h"

namespace sys {
namespace {

namespace fs = std::filesystem;
using testing_support::ReadTextFile;
using testing_support::ScopedEnv;
using testing_support::ScratchFolder;
using testing_support::WriteTextFile;

// Another process of a run: it joins the run folder given and holds it until
// Release, then lets go of it as a process of the run does at its end.
class RunProcess {
 public:
  explicit RunProcess(const std::string& folder) {
    int joined[2], release[2];
    if (pipe(joined) != 0 || pipe(release) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(joined[0]);
      close(release[1]);
      std::unique_ptr<RunFolder> held = RunFolder::Join(folder).value_or(nullptr);
      const char answer = held ? 'y' : 'n';
      (void)!write(joined[1], &answer, 1);
      char byte;
      (void)!read(release[0], &byte, 1);
      held.reset();
      _exit(0);
    }
    close(joined[1]);
    close(release[0]);
    release_ = release[1];
    char answer = 0;
    joined_ = read(joined[0], &answer, 1) == 1 && answer == 'y';
    close(joined[0]);
  }
  ~RunProcess() { Release(); }
  RunProcess(const RunProcess&) = delete;
  RunProcess& operator=(const RunProcess&) = delete;

  bool joined() const { return joined_; }

  // True once the process ended normally.
  bool Release() {
    if (pid_ <= 0) return false;
    close(release_);
    int status = 0;
    const bool ended = waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    pid_ = -1;
    return ended;
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool joined_ = false;
};

std::set<std::string> Entries(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

class RunFolderTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directory(tmp_); }

  // A run folder as a run that is gone left it: its copy, and a private
  // folder with a log.
  std::string PlantAbandoned(const std::string& name) {
    const std::string folder = tmp_ + "/" + name;
    fs::create_directories(folder + "/1a2b");
    chmod(folder.c_str(), 0700);
    WriteTextFile(folder + "/stub", "copy");
    WriteTextFile(folder + "/1a2b/installer_log.txt", "log");
    return folder;
  }

  ScratchFolder scratch_;
  const std::string tmp_ = scratch_ / "tmp";
  const ScopedEnv tmpdir_{"TMPDIR", tmp_.c_str()};
};

TEST_F(RunFolderTest, TheLastProcessOfTheRunToLetGoRemovesIt) {
  for (const bool creatorLast : {false, true}) {
    SCOPED_TRACE(creatorLast ? "the creator ends last" : "the joined process ends last");
    std::unique_ptr<RunFolder> created = RunFolder::Create().value_or(nullptr);
    ASSERT_NE(created, nullptr);
    const std::string path = created->path();
    EXPECT_EQ(path.rfind(fs::canonical(tmp_).string() + "/stub-run-", 0), 0u) << path;
    EXPECT_TRUE(IsRunFolderName(fs::path(path).parent_path().filename().string())) << path;
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    // The process's private folders go into it.
    const Result<std::string> made = CreatePrivateFolder();
    ASSERT_TRUE(made.ok());
    const std::string& privateFolder = made.value();
    EXPECT_EQ(privateFolder.rfind(path, 0), 0u) << privateFolder;
    WriteTextFile(privateFolder + "log.txt", "a line");

    RunProcess other(path);
    ASSERT_TRUE(other.joined());
    if (creatorLast) {
      ASSERT_TRUE(other.Release());
      EXPECT_TRUE(fs::exists(privateFolder + "log.txt")) << "removed while the creator still holds it";
      created.reset();
    } else {
      created.reset();
      EXPECT_TRUE(fs::exists(privateFolder + "log.txt")) << "removed while another process holds it";
      ASSERT_TRUE(other.Release());
    }
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(fs::is_empty(tmp_));
  }
  // Without a run folder, private folders go straight into TMPDIR.
  const Result<std::string> privateFolder = CreatePrivateFolder();
  ASSERT_TRUE(privateFolder.ok());
  EXPECT_EQ(fs::path(privateFolder.value()).parent_path().parent_path(), fs::canonical(tmp_));
}

// A new run clears the run folders nobody holds, and only those: not a
// live run's, not what another account or a link put under such a name, not
// folders of other names.
TEST_F(RunFolderTest, ANewRunRemovesOnlyTheFoldersOfRunsThatAreGone) {
  ASSERT_EQ(geteuid(), 0u) << "a folder of another account needs root to make";
  const std::string outside = scratch_ / "outside";
  fs::create_directories(outside);
  chmod(outside.c_str(), 0700);
  WriteTextFile(outside + "/keep.txt", "keep");

  const std::string gone = PlantAbandoned("stub-run-a1");
  fs::create_directory_symlink(outside, gone + "/into-outside");
  PlantAbandoned("stub-run-ffffffff");
  const std::string live = PlantAbandoned("stub-run-b2");
  RunProcess liveRun(live);
  ASSERT_TRUE(liveRun.joined());
  const std::string theirs = PlantAbandoned("stub-run-c3");
  for (const auto& entry : fs::recursive_directory_iterator(theirs)) lchown(entry.path().c_str(), 65534, 65534);
  lchown(theirs.c_str(), 65534, 65534);
  chmod(PlantAbandoned("stub-run-d4").c_str(), 0755);  // open to others: not one we made
  fs::create_directory_symlink(outside, tmp_ + "/stub-run-e5");
  WriteTextFile(tmp_ + "/stub-run-f6", "a file");
  for (const char* name : {"stub-run-", "stub-run-A1", "stub-run-123456789", "stub-run-a1.old", "1a2b"})
    PlantAbandoned(name);

  std::set<std::string> kept = Entries(tmp_);
  kept.erase("stub-run-a1");
  kept.erase("stub-run-ffffffff");

  std::unique_ptr<RunFolder> run = RunFolder::Create().value_or(nullptr);
  ASSERT_NE(run, nullptr);
  std::set<std::string> now = Entries(tmp_);
  EXPECT_EQ(now.erase(fs::path(run->path()).parent_path().filename()), 1u);
  EXPECT_EQ(now, kept);
  EXPECT_EQ(ReadTextFile(outside + "/keep.txt"), "keep");
  EXPECT_EQ(ReadTextFile(live + "/1a2b/installer_log.txt"), "log");
  EXPECT_EQ(ReadTextFile(theirs + "/1a2b/installer_log.txt"), "log");
  EXPECT_TRUE(fs::is_symlink(tmp_ + "/stub-run-e5"));

  // The live run's last process removes its folder, this run its own.
  ASSERT_TRUE(liveRun.Release());
  EXPECT_FALSE(fs::exists(live));
  run.reset();
  kept.erase("stub-run-b2");
  EXPECT_EQ(Entries(tmp_), kept);
}

TEST_F(RunFolderTest, OnlyARunFolderThatIsNotBeingRemovedCanBeJoined) {
  const std::string free = PlantAbandoned("stub-run-a1");
  RunProcess launcher(free);
  ASSERT_TRUE(launcher.joined());
  const std::string removing = PlantAbandoned("stub-run-b2");
  const int remover = open(removing.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(flock(remover, LOCK_EX | LOCK_NB), 0);
  chmod(PlantAbandoned("stub-run-c3").c_str(), 0750);
  fs::create_directory_symlink(free, tmp_ + "/stub-run-d4");
  PlantAbandoned("not-a-run");
  const struct {
    std::string folder;
    bool joined;
    int error;  // why not
  } cases[] = {
      {free, true, 0},
      {free + "/", true, 0},
      {removing, false, EWOULDBLOCK},
      {tmp_ + "/stub-run-c3", false, EPERM},
      {tmp_ + "/stub-run-d4", false, EPERM},  // a link, never followed
      {tmp_ + "/not-a-run", false, EINVAL},
      {tmp_ + "/stub-run-e5", false, ENOENT},  // missing
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    Result<std::unique_ptr<RunFolder>> result = RunFolder::Join(c.folder);
    EXPECT_EQ(result.error(), c.error);
    const std::unique_ptr<RunFolder> joined = std::move(result).value_or(nullptr);
    EXPECT_EQ(joined != nullptr, c.joined);
    if (joined) {
      EXPECT_EQ(joined->path(), free + "/");
    }
  }
  close(remover);
  EXPECT_EQ(ReadTextFile(free + "/stub"), "copy") << "removed while the launcher holds it";
  ASSERT_TRUE(launcher.Release());
  EXPECT_FALSE(fs::exists(free));
  EXPECT_EQ(ReadTextFile(removing + "/stub"), "copy");
}

}  // namespace
}  // namespace sys
