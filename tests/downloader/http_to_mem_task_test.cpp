// HttpToMemTask over loopback HTTP: what it accepts, how it resumes an early
// end, and when it gives up.
#include "downloader/http_to_mem_task.h"

#include <gtest/gtest.h>

#include <regex>

#include "com/com_ptr.h"
#include "downloader/retry_limits.h"
#include "package_fixture.h"

namespace {

using com::ComPtr;
using downloader::ITask;
using namespace engine_testing;

class HttpToMemTaskTest : public ServedPackages {
 protected:
  ComPtr<MemRecorder> Run(const std::string& path,
                          const net::TransferSettings& settings = downloader::kEngineTransferSettings) {
    auto recorder = Make<MemRecorder>();
    ITask* task = downloader::CreateHttpToMemTask(Url(path), recorder.Get(), logger_.Get(), settings);
    task->Start();
    task->Release();
    EXPECT_TRUE(recorder->WaitFor()) << logger_->Dump();
    EXPECT_EQ(recorder->completions(), 1);
    return recorder;
  }
};

TEST_F(HttpToMemTaskTest, FetchesWholeAndResumesEarlyEndsWithIfRange) {
  const std::string body = AddPackage("small.bin", 100, false);
  AddFile("empty.bin", "");
  AddPackage("fresh.bin", 100, false);
  Serve({"/small.bin,drop-after=40,times=1", "/fresh.bin,drop-after=40,times=1", "/fresh.bin,ignore-range"});

  auto empty = Run("/empty.bin");
  EXPECT_EQ(empty->result(), 0);
  EXPECT_EQ(empty->Body(), "");

  // Early end after 40 bytes: the rest comes as 206 for the conditional range.
  auto resumed = Run("/small.bin");
  EXPECT_EQ(resumed->result(), 0);
  EXPECT_EQ(resumed->Body(), body);
  const auto served = Served("/small.bin");
  ASSERT_EQ(served.size(), 2u);
  EXPECT_EQ(served[0].end, "dropped");
  EXPECT_EQ(served[1].range, "bytes=40-139");
  EXPECT_FALSE(served[1].ifRange.empty());
  EXPECT_EQ(served[1].status, 206);
  EXPECT_TRUE(logger_->Has("HttpToMemTask::OnComplete> Data not complete 40/100."));

  // The same resumption answered with the whole body refills the buffer.
  auto refilled = Run("/fresh.bin");
  EXPECT_EQ(refilled->result(), 0);
  EXPECT_EQ(refilled->Body(), testing_support::ReadTextFile(root_ / "fresh.bin"));
  const auto fresh = Served("/fresh.bin");
  ASSERT_EQ(fresh.size(), 2u);
  EXPECT_EQ(fresh[0].end, "dropped");
  EXPECT_EQ(fresh[1].range, "bytes=40-139");  // it asked for the rest, on the copy it had
  // On the copy's strong entity tag from the first answer.
  EXPECT_TRUE(std::regex_match(fresh[1].ifRange, std::regex(R"("[^"]+")"))) << fresh[1].ifRange;
  EXPECT_EQ(fresh[1].status, 200);
}

TEST_F(HttpToMemTaskTest, RefusesAnswersThatDoNotFitTheRequest) {
  AddPackage("chunked.bin", 100, false);
  AddPackage("moved.bin", 100, false);
  Serve({"/chunked.bin,chunked", "/gone.bin,status=410", "/moved.bin,status=301"});
  struct Case {
    const char* path;
    const char* line;
    downloader::HRESULT result;
  };
  // Not there and gone for good are told apart from every other refusal.
  const Case cases[] = {
      {"/missing.bin", "HttpToMemTask::OnHttpHeader> Unexpected HTTP status code 404.", downloader::kHttpNotFound},
      {"/gone.bin", "HttpToMemTask::OnHttpHeader> Unexpected HTTP status code 410.", downloader::kHttpGone},
      {"/moved.bin", "HttpToMemTask::OnHttpHeader> Unexpected HTTP status code 301.",
       downloader::kInternetIncorrectFormat},
      {"/chunked.bin", "HttpToMemTask::OnHttpStatusOK> Unexpected content length -1.",
       downloader::kInternetIncorrectFormat},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto recorder = Run(c.path);
    EXPECT_EQ(recorder->result(), c.result);
    EXPECT_TRUE(logger_->Has(c.line)) << logger_->Dump();
  }
}

// A length above the cap is refused as one too large to allocate: nothing
// of it is kept, and the transfer stops.
TEST_F(HttpToMemTaskTest, RefusesALengthAboveItsCapBeforeKeepingAnyOfIt) {
  const std::string fits = AddPackage("fits.bin", 1000, false);
  AddPackage("over.bin", 1001, false);
  Serve();
  const net::TransferSettings settings{.maxBodyBytes = 1000};
  auto accepted = Run("/fits.bin", settings);
  EXPECT_EQ(accepted->result(), com::S_OK);
  EXPECT_EQ(accepted->Body(), fits);
  auto refused = Run("/over.bin", settings);
  EXPECT_EQ(refused->result(), com::E_OUTOFMEMORY);
  EXPECT_TRUE(refused->Body().empty());
  EXPECT_TRUE(logger_->Has("HttpToMemTask::OnHttpStatusOK> Buffer::SetSize(1001) failed.")) << logger_->Dump();
}

// A server that keeps ending the body before its first byte: a few attempts
// with growing pauses, then the task gives up instead of asking for ever.
TEST_F(HttpToMemTaskTest, GivesUpAfterAttemptsThatBringNothingNew) {
  AddPackage("stuck.bin", 100, false);
  Serve({"/stuck.bin,drop-after=0"});
  auto recorder = Run("/stuck.bin");
  EXPECT_EQ(recorder->result(), downloader::kTransferGaveUp);
  EXPECT_EQ(Served("/stuck.bin").size(), 5u);
  EXPECT_TRUE(logger_->Has("HttpToMemTask::OnComplete> Give up after 5 attempts without new data."));
}

}  // namespace

namespace {

TEST_F(HttpToMemTaskTest, CancelWhileTheBodyIsPendingEndsWithTheCancelResult) {
  AddPackage("slow.bin", 1000, false);
  Serve({"/slow.bin,rate=100"});
  auto recorder = Make<MemRecorder>();
  auto task = ComPtr<ITask>::Adopt(downloader::CreateHttpToMemTask(Url("/slow.bin"), recorder.Get(), logger_.Get()));
  // Once the headers are in, with the body still coming.
  logger_->onLine = [&task](const std::string& line) {
    if (line.starts_with("HttpTask::ProcessHeader>")) {
      task->Cancel();
      task->Cancel();
    }
  };
  task->Start();
  ASSERT_TRUE(recorder->WaitFor());
  EXPECT_EQ(recorder->result(), downloader::kInternetCancelled);
  EXPECT_EQ(recorder->completions(), 1);
}

}  // namespace
