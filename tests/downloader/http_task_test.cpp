// HttpTask over real loopback HTTP against stubserver: the request it sends,
// the header record it makes of the answer, and how it ends.
#include "downloader/http_task.h"

#include <gtest/gtest.h>

#include "com/com_ptr.h"
#include "package_fixture.h"
#include "support/raw_http_listener.h"

namespace {

using com::ComPtr;
using downloader::HttpRange;
using downloader::ITask;
using namespace engine_testing;

// Runs each task against the fixture's server with a fresh recorder and the shared logger_. The
// logger keeps its lines across the runs of one test, so tests that loop over cases either look
// for a line after the loop or compare counts taken before and after a run.
class HttpTaskTest : public ServedPackages {
 protected:
  // Runs one task to its end; the creator's reference goes right after
  // Start, so the task must keep itself alive.
  ComPtr<HttpRecorder> Run(const std::string& url, const HttpRange& range = {}) {
    auto recorder = Make<HttpRecorder>();
    ITask* task = downloader::CreateHttpTask(url, range, recorder.Get(), logger_.Get());
    task->Start();
    task->Release();
    // An EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
    // After a timeout the caller still gets the recorder, whose result() is then the zero it
    // started with and would pass for success, so this line is what reports the hang.
    EXPECT_TRUE(recorder->WaitFor()) << logger_->Dump();
    return recorder;
  }
};

TEST_F(HttpTaskTest, SendsRangeAndIfRangeOnlyAsTheRangeAsks) {
  const std::string package = AddPackage("pkg.bin", 1000, false);
  Serve();
  struct Case {
    const char* name;
    HttpRange range;
    const char* query;
    const char* sentRange;
    const char* sentIfRange;
  };
  // The range is written as offset, size, etag. Offset 100 with size 100 ends at 100 + 100 - 1,
  // hence bytes=100-199; size 0 drops both headers, whatever the offset and etag say.
  const Case cases[] = {
      {"size 0: whole resource even with an etag", {100, 0, "\"x\""}, "", "", ""},
      {"size without etag: Range only", {100, 100, ""}, "", "bytes=100-199", ""},
      {"size and etag: both", {100, 100, "\"abc\""}, "", "bytes=100-199", "\"abc\""},
      {"a query string is part of the target", {0, 0, ""}, "?a=1&b=2", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = server().ServedRequests().size();
    auto recorder = Run(Url(std::string("/pkg.bin") + c.query), c.range);
    EXPECT_EQ(recorder->result(), 0);
    const auto served = server().ServedRequests();
    // Exactly one new request per run, so a task that asked twice would fail here. It is an ASSERT
    // because back() below needs a non-empty list.
    ASSERT_EQ(served.size(), before + 1);
    EXPECT_EQ(served.back().target, std::string("/pkg.bin") + c.query);
    EXPECT_EQ(served.back().range, c.sentRange);
    EXPECT_EQ(served.back().ifRange, c.sentIfRange);
  }
  EXPECT_TRUE(logger_->Has("HttpTask::SetRange> Range: bytes=100-199"));
  EXPECT_TRUE(logger_->Has("HttpTask::SetIfRange> If-Range: \"abc\""));
}

TEST_F(HttpTaskTest, MakesTheHeaderRecordFromTheFinalResponse) {
  const std::string package = AddPackage("pkg.bin", 1000, false);
  Serve({"/chunked.bin,chunked", "/moved.bin,redirect=/pkg.bin"});
  AddFile("chunked.bin", package);
  // The redirect answers for this path, so the "x" must never turn up in a body: the case expects
  // the package's bytes.
  AddFile("moved.bin", "x");
  struct Case {
    const char* name;
    std::string path;
    HttpRange range;
    int status;
    std::int64_t offset, size, total;
    std::string body;
  };
  // For a status of 400 or more the offset, size, total and body columns are not compared; those
  // cases rest on the status and the checks in the 416 branch.
  const Case cases[] = {
      {"206 with its Content-Range", "/pkg.bin", {100, 100, ""}, 206, 100, 100, 1000, package.substr(100, 100)},
      {"200 with a length", "/pkg.bin", {}, 200, 0, 1000, 1000, package},
      {"no range and no length", "/chunked.bin", {}, 200, 0, 0, -1, package},
      {"a redirect is followed", "/moved.bin", {}, 200, 0, 1000, 1000, package},
      {"404: the owner judges it", "/missing.bin", {}, 404, 0, 0, -1, ""},
      {"416 with bytes */1000: Content-Length stands in", "/pkg.bin", {2000, 10, ""}, 416, 0, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto recorder = Run(Url(c.path), c.range);
    ASSERT_EQ(recorder->headers.size(), 1u);
    // Headers and body are read without the recorder's mutex. That works only after WaitFor has
    // seen the completion, which takes the same mutex after the last data was recorded.
    const auto& header = recorder->headers[0];
    EXPECT_EQ(header.statusCode, c.status);
    if (c.status < 400) {
      EXPECT_EQ(header.offset, c.offset);
      EXPECT_EQ(header.size, c.size);
      EXPECT_EQ(header.total, c.total);
      EXPECT_FALSE(header.etag.empty());
      EXPECT_EQ(recorder->body, c.body);
    } else if (c.status == 416) {
      EXPECT_EQ(header.offset, 0);
      // The total is the length of the error body, not the 1000 from the Content-Range, which the
      // task could not parse.
      EXPECT_EQ(header.total, static_cast<std::int64_t>(recorder->body.size()));
    }
    // An HTTP error status is still a completed transfer: 404 and 416 end with 0 like the rest.
    EXPECT_EQ(recorder->result(), 0);
  }
  EXPECT_TRUE(logger_->Has("HttpTask::GetContentRange> Unknown content range bytes */1000.")) << logger_->Dump();
  // Matched by prefix because the server's port follows. The one redirect case must give exactly
  // one line, while the number of connections is left open.
  EXPECT_EQ(logger_->CountStartingWith("HttpTask::InternetStatusCallback> INTERNET_STATUS_REDIRECT http://127.0.0.1:"), 1u);
  EXPECT_GE(logger_->CountStartingWith("HttpTask::InternetStatusCallback> INTERNET_STATUS_CONNECTED_TO_SERVER 127.0.0.1"), 1u);
}

// Informational answers before the final one are each mentioned, and the
// header record still comes from the final answer. A server library sends
// no such answer, so a raw listener speaks for the server.
TEST_F(HttpTaskTest, InformationalAnswersBeforeTheFinalOneAreLogged) {
  constexpr const char* kLine = "HttpTask::InternetStatusCallback> INTERNET_STATUS_INTERMEDIATE_RESPONSE";
  constexpr const char* kFinal = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nETag: \"e\"\r\n\r\nhello";
  struct Case {
    const char* name;
    std::string informational;
    std::size_t lines;
  };
  const Case cases[] = {
      {"none", "", 0},
      {"a 103 with its hints", "HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload\r\n\r\n", 1},
      {"a 102 and a 103", "HTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 103 Early Hints\r\n\r\n", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = logger_->CountStartingWith(kLine);
    // Each informational block ends with its own blank line, so joining it to kFinal gives one
    // valid stream: 102, 103, then 200 for the last case, which must add two lines.
    testing_support::RawHttpListener listener(0, testing_support::RawHttpListener::Behaviour::kAnswer,
                                              c.informational + kFinal);
    auto recorder = Run(listener.Url("/pkg.bin"));
    EXPECT_EQ(recorder->result(), 0);
    ASSERT_EQ(recorder->headers.size(), 1u);
    EXPECT_EQ(recorder->headers[0].statusCode, 200);
    EXPECT_EQ(recorder->headers[0].etag, "\"e\"");
    EXPECT_EQ(recorder->body, "hello");
    EXPECT_EQ(logger_->CountStartingWith(kLine) - before, c.lines) << logger_->Dump();
  }
}

TEST_F(HttpTaskTest, ReportsUnusableUrlsAndFailedConnectionsWithTheClientsErrors) {
  // FTP: refused in Start, before it returns, without a connect line.
  auto recorder = Make<HttpRecorder>();
  auto task =
      ComPtr<ITask>::Adopt(downloader::CreateHttpTask("ftp://127.0.0.1/pkg.bin", {}, recorder.Get(), logger_.Get()));
  task->Start();
  // Checked without WaitFor on purpose: waiting would also accept a completion that came after
  // Start had returned.
  EXPECT_EQ(recorder->completions(), 1);
  EXPECT_EQ(recorder->result(), com::MakeHresult(0x80072EE5));
  EXPECT_EQ(logger_->CountStartingWith("HttpTask::Connect>"), 0u);

  // https to a server that speaks plain HTTP: the secure channel fails.
  Serve();
  std::string secure = Url("/pkg.bin");
  secure.replace(0, 4, "https");
  auto insecure = Run(secure);
  EXPECT_EQ(insecure->result(), com::MakeHresult(0x80072F7D));
  EXPECT_TRUE(insecure->headers.empty());

  // A port nobody listens on (the server's, once it has stopped).
  const std::string url = Url("/pkg.bin");
  // The URL has to be taken before the stop, so that it names a port that was just in use.
  server().Stop();
  auto refused = Run(url);
  EXPECT_EQ(refused->result(), com::MakeHresult(0x80072EFD));
  EXPECT_TRUE(refused->headers.empty());
  // The logged number is the low half of the result above: 0x2EFD is 12029.
  EXPECT_TRUE(logger_->Has("HttpTask::InternetStatusCallback> INTERNET_STATUS_REQUEST_COMPLETE failed: 12029."));
}

TEST_F(HttpTaskTest, CancelDuringTheBodyEndsWithTheCancelResultOnce) {
  AddPackage("pkg.bin", 200000, false);
  Serve({"/pkg.bin,rate=20000"});
  struct CancelOnData : HttpRecorder {
    void OnData(downloader::Chunk chunk) override {
      HttpRecorder::OnData(chunk);
      // Cancel comes after the base call has released the recorder's mutex. If it led to
      // OnComplete on this same thread, Complete would lock that non-recursive mutex again.
      if (task != nullptr) task->Cancel();
    }
    ITask* task = nullptr;
  };
  auto recorder = Make<CancelOnData>();
  auto task = ComPtr<ITask>::Adopt(downloader::CreateHttpTask(Url("/pkg.bin"), {}, recorder.Get(), logger_.Get()));
  // Set before Start, since OnData reads the pointer on the engine's threads without a lock. It is
  // a plain pointer, so the recorder holds no reference to the task and no cycle forms.
  recorder->task = task.Get();
  task->Start();
  ASSERT_TRUE(recorder->WaitFor());
  task->Cancel();  // after completion: no effect
  EXPECT_EQ(recorder->result(), com::MakeHresult(0x80072EF1));
  EXPECT_EQ(recorder->completions(), 1);
  EXPECT_LT(recorder->body.size(), 200000u);
}

}  // namespace
