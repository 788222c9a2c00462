// HttpToFileTask over loopback HTTP: the exact-range rule, resumption with
// the entity tag of a 200 answer, refused surplus, a full disk and the bound
// on attempts without progress.
#include "downloader/http_to_file_task.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "com/com_ptr.h"
#include "downloader/retry_limits.h"
#include "package_fixture.h"
#include "sys/unique_fd.h"

namespace {

using com::ComPtr;
using downloader::ITask;
using namespace engine_testing;

constexpr std::size_t kSize = 300000;

class HttpToFileTaskTest : public ServedPackages {
 protected:
  // Downloads [offset, kSize) of path into a file of kSize zero bytes,
  // positioned at offset as the caller does.
  ComPtr<FileRecorder> Run(const std::string& path, std::int64_t offset,
                           const net::TransferSettings& settings = downloader::kEngineTransferSettings) {
    testing_support::WriteTextFile(local_ / "out", std::string(kSize, '\0'));
    sys::UniqueFd fd(open((local_ / "out").c_str(), O_RDWR | O_CLOEXEC));
    lseek(fd.Get(), offset, SEEK_SET);
    auto recorder = Make<FileRecorder>();
    ITask* task = downloader::CreateHttpToFileTask(Url(path), fd.Get(), offset, kSize - offset, recorder.Get(),
                                                   logger_.Get(), settings);
    task->Start();
    task->Release();
    EXPECT_TRUE(recorder->WaitFor()) << logger_->Dump();
    EXPECT_EQ(recorder->completions(), 1);
    return recorder;
  }
  std::string Written() { return testing_support::ReadTextFile(local_ / "out"); }
  static std::int64_t Sum(const std::vector<ProgressStep>& steps) {
    std::int64_t sum = 0;
    for (const auto& step : steps) sum += step.second;
    return sum;
  }
};

TEST_F(HttpToFileTaskTest, AcceptsOnlyTheExactRemainder) {
  const std::string package = AddPackage("pkg.bin", kSize, false);
  AddFile("whole.bin", package);
  Serve({"/whole.bin,ignore-range"});
  struct Case {
    const char* name;
    const char* path;
    std::int64_t offset;
    downloader::HRESULT result;
  };
  const Case cases[] = {
      {"206 for the remainder", "/pkg.bin", 100000, 0},
      {"200 for a range from 0 over the whole length", "/whole.bin", 0, 0},
      {"200 for a range from elsewhere", "/whole.bin", 100000, downloader::kInternetIncorrectFormat},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto recorder = Run(c.path, c.offset);
    EXPECT_EQ(recorder->result(), c.result);
    const std::string written = Written();
    if (c.result == 0) {
      EXPECT_EQ(written.substr(c.offset), package.substr(c.offset));
      EXPECT_EQ(Sum(recorder->Progress()), static_cast<std::int64_t>(kSize) - c.offset);
      EXPECT_EQ(recorder->Progress().front().first, c.offset);
    } else {
      EXPECT_EQ(written, std::string(kSize, '\0'));  // nothing of the refused answer
      EXPECT_TRUE(recorder->Progress().empty());
    }
  }
  EXPECT_TRUE(logger_->Has("HttpToFileTask::OnHttpStatusOK> Unexpected content length 300000/(OFFSET:100000 SIZE:200000)."));
}

TEST_F(HttpToFileTaskTest, ResumesWithTheEntityTagOfA200AndRefusesAChangedOne) {
  const std::string package = AddPackage("pkg.bin", kSize, false);
  AddFile("changing.bin", package);
  Serve({"/pkg.bin,ignore-range,times=1", "/pkg.bin,drop-after=100000,times=1", "/changing.bin,ignore-range,times=1",
         "/changing.bin,drop-after=100000,times=1", "/changing.bin,change-etag"});

  auto resumed = Run("/pkg.bin", 0);
  EXPECT_EQ(resumed->result(), 0) << logger_->Dump();
  EXPECT_EQ(Written(), package);
  auto served = Served("/pkg.bin");
  ASSERT_EQ(served.size(), 2u);
  EXPECT_EQ(served[0].status, 200);
  EXPECT_EQ(served[1].range, "bytes=100000-299999");
  EXPECT_FALSE(served[1].ifRange.empty());
  EXPECT_TRUE(logger_->Has("HttpToFileTask::OnComplete> Data not complete 200000 needed."));

  // The entity tag changed meanwhile: the server answers 200 with the whole
  // file, which does not fit a range from 100000.
  auto refused = Run("/changing.bin", 0);
  EXPECT_EQ(refused->result(), downloader::kInternetIncorrectFormat);
  EXPECT_EQ(Served("/changing.bin").back().status, 200);
}

TEST_F(HttpToFileTaskTest, RefusesSurplusBytes) {
  AddPackage("pkg.bin", kSize, false);
  Serve({"/pkg.bin,extra-bytes=1"});
  auto recorder = Run("/pkg.bin", 100000);
  EXPECT_EQ(recorder->result(), downloader::kInternetIncorrectFormat);
  EXPECT_LE(Sum(recorder->Progress()), static_cast<std::int64_t>(kSize) - 100000);
  EXPECT_EQ(Written().size(), kSize);
}

// A package taken off the server after its meta file was read: not found,
// nothing written.
TEST_F(HttpToFileTaskTest, APackageNoLongerOnTheServerIsNotFound) {
  AddPackage("pkg.bin", kSize, false);
  AddPackage("old.bin", kSize, false);
  Serve({"/pkg.bin,status=404", "/old.bin,status=410"});
  auto missing = Run("/pkg.bin", 0);
  EXPECT_EQ(missing->result(), downloader::kHttpNotFound);
  EXPECT_TRUE(missing->Progress().empty());
  EXPECT_EQ(Run("/old.bin", 0)->result(), downloader::kHttpGone);
}

TEST_F(HttpToFileTaskTest, GivesUpAfterAttemptsThatBringNothingNew) {
  AddPackage("pkg.bin", kSize, false);
  Serve({"/pkg.bin,drop-after=0"});
  auto recorder = Run("/pkg.bin", 1000);
  EXPECT_EQ(recorder->result(), downloader::kTransferGaveUp);
  const auto served = Served("/pkg.bin");
  ASSERT_EQ(served.size(), downloader::kMaxAttemptsWithoutProgress);
  for (const auto& request : served) EXPECT_EQ(request.range, "bytes=1000-299999");
}

// Every answer brings a little and ends early: below the rate floor that is
// no progress, so the task gives up as it does for answers that bring
// nothing, instead of asking for the rest a thousand bytes at a time.
TEST_F(HttpToFileTaskTest, GivesUpAfterAttemptsThatBringLessThanTheFloor) {
  AddPackage("pkg.bin", kSize, false);
  Serve({"/pkg.bin,drop-after=1000"});
  auto recorder = Run("/pkg.bin", 0, {.lowSpeedLimit = 10000});
  EXPECT_EQ(recorder->result(), downloader::kTransferGaveUp);
  EXPECT_EQ(Served("/pkg.bin").size(), downloader::kMaxAttemptsWithoutProgress);
  EXPECT_EQ(Sum(recorder->Progress()), 1000 * static_cast<std::int64_t>(downloader::kMaxAttemptsWithoutProgress));
}

TEST_F(HttpToFileTaskTest, CancelWhileTheBodyIsPendingEndsWithTheCancelResult) {
  AddPackage("pkg.bin", kSize, false);
  Serve({"/pkg.bin,rate=50000"});
  testing_support::WriteTextFile(local_ / "out", "");
  sys::UniqueFd fd(open((local_ / "out").c_str(), O_RDWR | O_CLOEXEC));
  struct CancelOnProgress : FileRecorder {
    void OnProgress(std::int64_t offset, std::int64_t written) override {
      FileRecorder::OnProgress(offset, written);
      task->Cancel();
    }
    ITask* task = nullptr;
  };
  auto recorder = Make<CancelOnProgress>();
  auto task = ComPtr<ITask>::Adopt(
      downloader::CreateHttpToFileTask(Url("/pkg.bin"), fd.Get(), 0, kSize, recorder.Get(), logger_.Get()));
  recorder->task = task.Get();
  task->Start();
  ASSERT_TRUE(recorder->WaitFor());
  EXPECT_EQ(recorder->result(), downloader::kInternetCancelled);
  EXPECT_EQ(recorder->completions(), 1);
  EXPECT_EQ(recorder->Progress().size(), 1u);  // nothing reaches the owner after the cancel
}

// The file may grow only so far (a full disk): the write fails part way, the
// bytes that made it are reported, and the task ends with the write's error.
TEST_F(HttpToFileTaskTest, EndsWithTheWriteErrorWhenTheDiskIsFull) {
  AddPackage("pkg.bin", kSize, false);
  Serve();
  constexpr rlim_t kRoom = 150000;
  testing_support::WriteTextFile(local_ / "out", "");
  sys::UniqueFd fd(open((local_ / "out").c_str(), O_RDWR | O_CLOEXEC));
  auto recorder = Make<FileRecorder>();
  ITask* task = downloader::CreateHttpToFileTask(Url("/pkg.bin"), fd.Get(), 0, kSize, recorder.Get(), logger_.Get());
  const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit limited = old;
  limited.rlim_cur = kRoom;
  setrlimit(RLIMIT_FSIZE, &limited);
  task->Start();
  task->Release();
  const bool done = recorder->WaitFor();
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);
  ASSERT_TRUE(done);
  EXPECT_EQ(recorder->result(), com::MakeHresult(0x80070070));
  EXPECT_EQ(Sum(recorder->Progress()), static_cast<std::int64_t>(kRoom));
  EXPECT_TRUE(logger_->Has("HttpToFileTask::OnData> WriteFile failed 112."));
}

}  // namespace
