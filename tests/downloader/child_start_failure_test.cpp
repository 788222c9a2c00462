// The verified download when one of its steps cannot make its callback or its
// task (the allocation fails): the download ends once, with E_OUTOFMEMORY and
// a line naming what could not be made, and keeps no reference to anything
// (the leak check of the sanitizer build sees the rest).
//
// This program replaces the nothrow operator new, through which the engine
// makes every object, so that a test can fail one chosen allocation.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <new>

#include "com/com_ptr.h"
#include "downloader/download_simple_task.h"
#include "package_fixture.h"

namespace {

// This thread's nothrow allocations left until the one that fails; 0: none fails.
thread_local int tAllocationsUntilFailure = 0;

}  // namespace

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (tAllocationsUntilFailure > 0 && --tAllocationsUntilFailure == 0) return nullptr;
  try {
    return ::operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

namespace {

using com::ComPtr;
using downloader::ITask;
using namespace engine_testing;

// Arms the failure on the thread of its n-th progress report, from which the
// task goes straight on to its next step.
class ArmingRecorder : public DownloadRecorder {
 public:
  void OnProgress(std::int64_t current, std::int64_t total) override {
    DownloadRecorder::OnProgress(current, total);
    if (++reports_ == armAtReport) tAllocationsUntilFailure = failingAllocation;
  }
  int armAtReport = 0;
  int failingAllocation = 0;

 protected:
  ~ArmingRecorder() = default;

 private:
  std::atomic<int> reports_{0};
};

class ChildStartFailureTest : public ServedPackages {};

TEST_F(ChildStartFailureTest, EachStepThatCannotMakeItsChildEndsTheDownloadOnce) {
  struct Case {
    const char* name;
    int armAtReport;        // 0: before Start, on the test's thread
    int failingAllocation;  // 1: the step's callback, 2: its task
    const char* line;
  };
  // Without a local file the first report comes after the meta file, just
  // before hashing; the zeros of the new file do not match, so the second
  // comes just before the download.
  const Case cases[] = {
      {"meta callback", 0, 1, "DownloadSimpleTask::StartMeta> Create DownloadMetaCallback failed."},
      {"meta task", 0, 2, "DownloadSimpleTask::StartMeta> Create HttpToMemTask failed."},
      {"hash callback", 1, 1, "DownloadSimpleTask::StartHash> Create HashCallback failed."},
      {"hash task", 1, 2, "DownloadSimpleTask::StartHash> Create HashTask failed."},
      {"download callback", 2, 1, "DownloadSimpleTask::StartDownload> Create DownloadFileCallback failed."},
      {"download task", 2, 2, "DownloadSimpleTask::StartDownload> Create HttpToFileTask failed."},
  };
  AddPackage("pkg.bin", 3 * kMiB + 100);
  Serve();
  const std::string target = local_ / "pkg.bin";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(target);
    auto recorder = Make<ArmingRecorder>();
    recorder->armAtReport = c.armAtReport;
    recorder->failingAllocation = c.failingAllocation;
    auto task = ComPtr<ITask>::Adopt(downloader::CreateDownloadSimpleTask(Url("/pkg.bin"), Url("/pkg.bin.meta"), target,
                                                                          recorder.Get(), logger_.Get()));
    ASSERT_TRUE(task);
    if (c.armAtReport == 0) tAllocationsUntilFailure = c.failingAllocation;
    task->Start();
    tAllocationsUntilFailure = 0;
    ASSERT_TRUE(recorder->WaitFor()) << logger_->Dump();
    EXPECT_EQ(recorder->result(), com::E_OUTOFMEMORY) << logger_->Dump();
    EXPECT_EQ(recorder->completions(), 1);
    EXPECT_TRUE(logger_->Has(c.line)) << logger_->Dump();
    EXPECT_EQ(recorder->Progress().size(), static_cast<std::size_t>(c.armAtReport));
  }
}

}  // namespace
