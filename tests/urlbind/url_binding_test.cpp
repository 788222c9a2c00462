// The default download's parts below the worker: the result tables, and the
// URL binding with the file-writing holder against stubserver on loopback,
// its notifications delivered on the thread that started it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "com/apartment.h"
#include "com/win32_error.h"
#include "log/file_logger.h"
#include "support/page_code_printer.h"
#include "support/random_bytes.h"
#include "support/scratch_folder.h"
#include "support/small_disk.h"
#include "support/stub_server_process.h"
#include "sys/unique_fd.h"
#include "urlbind/bsc_holder.h"
#include "urlbind/download_result_of_transfer.h"
#include "urlbind/url_binding_errors.h"
#include "urlbind/url_pull_stream.h"

namespace urlbind {
namespace {

using namespace com;
using namespace std::chrono_literals;
using pagecodes::DownloadResult;
using testing_support::ReadTextFile;
using testing_support::ScopedEnv;
using testing_support::ScratchFolder;
using testing_support::SmallDisk;
using testing_support::StubServerOnDemand;
using testing_support::StubServerProcess;
using testing_support::WriteTextFile;

// HresultFromCurlCode sees only how the transfer ended, so its answer is not always the binding's
// last word. CURLE_PARTIAL_FILE passes as S_OK here, yet a body announced as 1000 bytes and cut at
// 600 ends in S_FALSE in EachWayOfEndingGivesItsHresultAndFile, because the holder counts what
// arrived.
TEST(UrlBindingErrors, EachTransferEndHasTheUrlDownloadsHresult) {
  struct Case {
    CURLcode code;
    HRESULT expected;
  };
  const Case cases[] = {
      {CURLE_OK, S_OK},
      {CURLE_PARTIAL_FILE, S_OK},  // the holder finds the short file
      {CURLE_COULDNT_RESOLVE_HOST, INET_E_RESOURCE_NOT_FOUND},
      {CURLE_COULDNT_RESOLVE_PROXY, INET_E_RESOURCE_NOT_FOUND},
      {CURLE_COULDNT_CONNECT, INET_E_RESOURCE_NOT_FOUND},
      {CURLE_OPERATION_TIMEDOUT, INET_E_CONNECTION_TIMEOUT},
      {CURLE_RECV_ERROR, INET_E_DOWNLOAD_FAILURE},
      {CURLE_SEND_ERROR, INET_E_DOWNLOAD_FAILURE},
      {CURLE_GOT_NOTHING, INET_E_DOWNLOAD_FAILURE},
      {CURLE_WEIRD_SERVER_REPLY, INET_E_DOWNLOAD_FAILURE},
      {CURLE_HTTP2_STREAM, INET_E_DOWNLOAD_FAILURE},
      {CURLE_URL_MALFORMAT, INET_E_INVALID_URL},
      {CURLE_UNSUPPORTED_PROTOCOL, INET_E_UNKNOWN_PROTOCOL},
      {CURLE_TOO_MANY_REDIRECTS, INET_E_REDIRECT_FAILED},
      {CURLE_SSL_CONNECT_ERROR, INET_E_SECURITY_PROBLEM},
      {CURLE_PEER_FAILED_VERIFICATION, INET_E_INVALID_CERTIFICATE},
      {CURLE_REMOTE_ACCESS_DENIED, E_ACCESSDENIED},
      {CURLE_WRITE_ERROR, E_ABORT},
      {CURLE_ABORTED_BY_CALLBACK, E_ABORT},
      {CURLE_OUT_OF_MEMORY, E_OUTOFMEMORY},
      {CURLE_FAILED_INIT, E_FAIL},
  };
  for (const Case& c : cases) {
    // The cases share one assertion line, so the trace with curl's own text is what tells which
    // row failed.
    SCOPED_TRACE(curl_easy_strerror(c.code));
    EXPECT_EQ(HresultFromCurlCode(c.code), c.expected);
  }
}

// The table fixes which statuses stand apart from their class: 401, 403 and 407 mean access
// denied, 404 and 410 a missing object, 408 a timeout. The other 4xx and 5xx rows fall to the
// general download failure, and a 3xx that is still the final status counts as a failed redirect.
TEST(UrlBindingErrors, EachFinalStatusHasTheUrlDownloadsHresult) {
  struct Case {
    long status;
    HRESULT expected;
  };
  const Case cases[] = {
      {200, S_OK},
      {204, S_OK},
      {206, S_OK},
      {301, INET_E_REDIRECT_FAILED},
      {304, INET_E_REDIRECT_FAILED},
      {400, INET_E_DOWNLOAD_FAILURE},
      {401, E_ACCESSDENIED},
      {403, E_ACCESSDENIED},
      {407, E_ACCESSDENIED},
      {404, INET_E_OBJECT_NOT_FOUND},
      {410, INET_E_OBJECT_NOT_FOUND},
      {408, INET_E_CONNECTION_TIMEOUT},
      {416, INET_E_DOWNLOAD_FAILURE},
      {500, INET_E_DOWNLOAD_FAILURE},
      {503, INET_E_DOWNLOAD_FAILURE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(HresultFromHttpStatus(c.status), c.expected);
  }
}

class DownloadResultOfTransferTest : public ::testing::Test {
 protected:
  // The order of the members matters: scratch_ is built first, so its path exists when TMPDIR is
  // set from it, and log_ comes last, so the logger is constructed with TMPDIR already pointing
  // there. Moving log_ above tmpdir_ would change that.
  DownloadResultOfTransferTest() : tmpdir_("TMPDIR", scratch_.path().c_str()) {}
  ScratchFolder scratch_;
  ScopedEnv tmpdir_;
  logging::FileLogger log_;
};

TEST_F(DownloadResultOfTransferTest, MapsEachHresultToTheScriptsCode) {
  // The folder is passed with its trailing slash, the form used for the other non-empty folders in
  // these tests too.
  const std::string roomy = scratch_.path() + "/";
  struct Case {
    HRESULT hr;
    std::string folder;
    DownloadResult code;
  };
  constexpr DownloadResult kFailure = DownloadResult::kDownloadFailureOrTimeout;
  constexpr DownloadResult kOther = DownloadResult::kFailureWhileOnline;
  // Only the pair of result and folder decides the code. S_FALSE, the holder's sign of a short
  // body, is a success value by its sign bit but must still become a failure, so a plain SUCCEEDED
  // test in the mapping would break that row.
  const Case cases[] = {
      {S_OK, roomy, DownloadResult::kSuccess},
      {INET_E_OBJECT_NOT_FOUND, roomy, DownloadResult::kNotFound},
      {INET_E_RESOURCE_NOT_FOUND, roomy, kFailure},
      {S_FALSE, roomy, kFailure},
      {INET_E_CONNECTION_TIMEOUT, roomy, kFailure},
      {INET_E_DOWNLOAD_FAILURE, roomy, kFailure},
      {INET_E_DOWNLOAD_FAILURE, "/no/such/folder/", kFailure},  // free space unknown
      {INET_E_DOWNLOAD_FAILURE, "", kFailure},
      {HRESULT_FROM_WIN32(ERROR_DISK_FULL), roomy, DownloadResult::kDiskFull},
      {E_ACCESSDENIED, roomy, kOther},
      {E_ABORT, roomy, kOther},
      {INET_E_UNKNOWN_PROTOCOL, roomy, kOther},
      {HRESULT_FROM_WIN32(ERROR_HANDLE_EOF), roomy, kOther},
      {E_PENDING, roomy, kOther},
  };
  for (const Case& c : cases) {
    // The HRESULT is streamed in hex, so a failing row reads like the logged lines checked below,
    // for example 800c0008.
    SCOPED_TRACE(testing::Message() << std::hex << static_cast<unsigned>(c.hr) << " in " << c.folder);
    EXPECT_EQ(DownloadResultOfTransfer(c.hr, c.folder, &log_), c.code);
  }
  // The log is read once, after the whole table has run. 800c0008 is INET_E_DOWNLOAD_FAILURE and 1
  // is S_FALSE; the expected text fixes lower-case hex without prefix or padding and a CRLF line
  // end.
  const std::string logged = ReadTextFile(log_.logPath());
  EXPECT_NE(logged.find("DEBUG] TransferDownloadError HRESULT: 800c0008\r\n"), std::string::npos);
  EXPECT_NE(logged.find("DEBUG] TransferDownloadError HRESULT: 1\r\n"), std::string::npos);
}

// The HRESULT that gave kDownloadFailureOrTimeout in a roomy folder must turn into kDiskFull when
// the folder's disk has no space left. A host that was not found keeps its ordinary code on the
// same full disk, so free space may be weighed only for the download failure.
TEST_F(DownloadResultOfTransferTest, ADownloadFailureOnAFullDiskIsCodeThree) {
  SmallDisk disk(scratch_ / "disk", 64 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "no mount namespace here: a file-size limit does not fill a disk";
  {
    // The inner block closes the stream before the mapping is called, while the file itself stays
    // behind and keeps the disk full.
    std::ofstream filler(disk.folder() + "/filler", std::ios::binary);
    const std::string block(4096, 'x');
    // The loop needs no body: write returns the stream, which tests false after the first block
    // that does not fit.
    while (filler.write(block.data(), block.size())) {
    }
  }
  EXPECT_EQ(DownloadResultOfTransfer(INET_E_DOWNLOAD_FAILURE, disk.folder() + "/", &log_), DownloadResult::kDiskFull);
  EXPECT_EQ(DownloadResultOfTransfer(INET_E_RESOURCE_NOT_FOUND, disk.folder() + "/", &log_),
            DownloadResult::kDownloadFailureOrTimeout);
}

// One notification as the inner callback saw it.
struct Notification {
  // Holds "start", "progress" or "stop", the words the callback passes to Note. The numbers mean
  // something only for "progress" and hr only for "stop"; elsewhere they keep their defaults.
  std::string what;
  ULONG progress = 0, maximum = 0, status = 0;
  HRESULT hr = S_OK;
  std::thread::id thread;
};

// The inner callback: records every notification, counts its references.
class RecordingCallback final : public IBindStatusCallback {
 public:
  HRESULT QueryInterface(REFIID riid, void** out) override {
    // Both identifiers lead to the same pointer, and a successful query adds a reference that the
    // caller has to release. Any other identifier gets a null pointer and no reference.
    if (riid == IID_IUnknown || riid == IID_IBindStatusCallback) {
      *out = static_cast<IBindStatusCallback*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++references; }
  // Release only counts and never deletes, so the object can live on the test's stack and its
  // count can still be read after the binding has ended.
  ULONG Release() override { return --references; }
  HRESULT OnStartBinding(DWORD, IBinding* binding) override {
    Note("start");
    // Only the presence of the binding is kept, not the pointer, so no reference to it is taken
    // and nothing here can prolong its life.
    startedWithBinding = binding != nullptr;
    return S_OK;
  }
  // Methods that merely return S_OK leave no entry in seen, which is why the tests can index it by
  // position: it holds start, progress and stop notifications and nothing else.
  HRESULT GetPriority(LONG*) override { return S_OK; }
  HRESULT OnLowResource(DWORD) override { return S_OK; }
  HRESULT OnProgress(ULONG progress, ULONG maximum, ULONG status, LPCWSTR) override {
    Note("progress", progress, maximum, status);
    return S_OK;
  }
  HRESULT OnStopBinding(HRESULT hr, LPCWSTR) override {
    Note("stop", 0, 0, 0, hr);
    return S_OK;
  }
  HRESULT GetBindInfo(DWORD*, BINDINFO*) override { return S_OK; }
  HRESULT OnDataAvailable(DWORD, DWORD, FORMATETC*, STGMEDIUM*) override { return S_OK; }
  HRESULT OnObjectAvailable(REFIID, IUnknown*) override { return S_OK; }

  void Note(const char* what, ULONG progress = 0, ULONG maximum = 0, ULONG status = 0, HRESULT hr = S_OK) {
    Notification n;
    n.what = what;
    n.progress = progress;
    n.maximum = maximum;
    n.status = status;
    n.hr = hr;
    // The id is taken inside the call, so it names the thread that delivered the notification, not
    // the one that built the callback.
    n.thread = std::this_thread::get_id();
    seen.push_back(n);
  }
  // Returns copies in order of arrival. A status of 0 matches any status, so Of("stop") finds the
  // stops without naming one, while Of("progress", BINDSTATUS_ENDDOWNLOADDATA) keeps only that
  // kind of progress.
  std::vector<Notification> Of(const std::string& what, ULONG status = 0) const {
    std::vector<Notification> found;
    for (const auto& n : seen) {
      if (n.what == what && (status == 0 || n.status == status)) found.push_back(n);
    }
    return found;
  }

  // Starts at 1 for the test's own hold, so a count of 1 after a binding means that every
  // reference taken on the way was given back.
  int references = 1;
  bool startedWithBinding = false;
  std::vector<Notification> seen;
};

using testing_support::RandomBytes;

// The test thread starts each binding with a main context of its own
// pushed, as a worker does, and pumps it.
class UrlBindingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context_ = g_main_context_new();
    // The push has to come before a binding starts: GLib code that asks for the thread-default
    // context then gets this one, and the later pending checks look at this test's events alone.
    g_main_context_push_thread_default(context_);
    std::filesystem::create_directories(served_);
  }
  void TearDown() override {
    // GLib expects the pop on the thread that pushed and with the same context on top, and the
    // test's own reference may go only afterwards.
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  // A test may call this repeatedly and count on the same process:
  // AFailedWriteAbortsTheBindingAtOnce downloads through one call and reads the record of that
  // request through later ones.
  StubServerProcess& Server(std::vector<std::string> faults = {}) { return server_.Get(std::move(faults)); }

  struct Outcome {
    HRESULT hr = E_PENDING;  // what the holder's status ended as
    // Starts as true, and hr as E_PENDING, so that a Fetch that returns early because its target
    // could not be opened fails the checks instead of passing by accident.
    bool pendingAfter = true;
    std::string file;
  };
  // One binding into a fresh file, pumped to its end.
  Outcome Fetch(const std::string& url, RecordingCallback& inner, std::function<bool()> stop = {},
                const std::string& target = {}, const net::TransferSettings& settings = {}) {
    Outcome outcome;
    const std::string path = target.empty() ? scratch_ / "download.bin" : target;
    // Truncating lets the table tests fetch into the same download.bin again and again without
    // bytes of an earlier case showing. The descriptor stays owned here and outlives the test's
    // use of the holder, which is given only its number.
    sys::UniqueFd file(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!file) return outcome;
    auto* holder = new BSCHolder(file.Get(), &inner);
    HRESULT hr = OpenUrlPullStream(nullptr, url, 0, holder, std::move(stop), settings);
    // A binding that never started has nothing to pump for, so its start error becomes the outcome
    // directly.
    if (SUCCEEDED(hr)) hr = com::PumpWhilePending(holder->Status());
    // Gives up the reference that came with new, on the failed path as well. It has to follow the
    // last use of Status().
    holder->Release();
    outcome.hr = hr;
    // Asked after the release, so an event left behind by either the binding or the holder's end
    // would show.
    outcome.pendingAfter = g_main_context_pending(context_);
    outcome.file = ReadTextFile(path);
    return outcome;
  }

  ScratchFolder scratch_;
  // served_ is built from scratch_ and server_ from served_, so this order of declaration must
  // stay. Destruction runs backwards, and the server goes before the folder it serves.
  std::string served_ = scratch_ / "served";
  StubServerOnDemand server_{served_};
  GMainContext* context_ = nullptr;
};

TEST_F(UrlBindingTest, NotificationsComeInOrderOnTheStartingThread) {
  const std::string package = RandomBytes(3 * 1024 * 1024 + 5, 7);  // more than the binding buffers at once
  WriteTextFile(served_ + "/package.bin", package);
  RecordingCallback inner;
  const Outcome outcome = Fetch(Server().Url("/package.bin"), inner);
  EXPECT_EQ(outcome.hr, S_OK);
  EXPECT_FALSE(outcome.pendingAfter);
  EXPECT_EQ(outcome.file, package);
  EXPECT_EQ(inner.references, 1);  // the holder let its reference go
  // An assertion that ends the test, since the lines below index seen. Five is the least possible:
  // start, begin, one downloading, end, stop.
  ASSERT_GE(inner.seen.size(), 5u);
  EXPECT_EQ(inner.seen.front().what, "start");
  EXPECT_TRUE(inner.startedWithBinding);
  EXPECT_EQ(inner.seen[1].what, "progress");
  EXPECT_EQ(inner.seen[1].status, BINDSTATUS_BEGINDOWNLOADDATA);
  // The full size, 3145733 bytes here, is already known at the first progress, taken from the
  // announced length before the body has arrived.
  EXPECT_EQ(inner.seen[1].maximum, package.size());
  const auto& end = inner.seen[inner.seen.size() - 2];
  EXPECT_EQ(end.status, BINDSTATUS_ENDDOWNLOADDATA);
  EXPECT_EQ(end.progress, package.size());
  EXPECT_EQ(inner.seen.back().what, "stop");
  EXPECT_EQ(inner.seen.back().hr, S_OK);
  const auto downloading = inner.Of("progress", BINDSTATUS_DOWNLOADINGDATA);
  ASSERT_FALSE(downloading.empty());
  ULONG last = 0;
  for (const auto& n : downloading) {
    // Progress is a running total, not the size of each piece: it must rise strictly from above
    // zero and reach the package's size with the last notification.
    EXPECT_GT(n.progress, last);
    EXPECT_EQ(n.maximum, package.size());
    last = n.progress;
  }
  EXPECT_EQ(last, package.size());
  for (const auto& n : inner.seen) EXPECT_EQ(n.thread, std::this_thread::get_id()) << n.what;
}

// How a binding ends, as the holder's status and the file show it.
TEST_F(UrlBindingTest, EachWayOfEndingGivesItsHresultAndFile) {
  const std::string thousand = RandomBytes(1000, 8);
  for (const char* name : {"whole.bin", "short.bin", "empty-cut.bin", "chunked.bin", "cut-chunked.bin", "error.bin",
                           "locked.bin", "moved.bin"}) {
    WriteTextFile(served_ + "/" + name, thousand);
  }
  // Bound but never put into listening, the socket keeps its port reserved while connections to it
  // are refused. It is closed only after the table has run, so that no other process can take the
  // port meanwhile.
  int refused = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(refused, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(refused, reinterpret_cast<sockaddr*>(&address), &length);
  // The port was left at 0 for the kernel to choose, so it is known only from getsockname, and in
  // network byte order.
  const std::string refusedUrl = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/x.bin";

  // Each entry ties one fault to one path. /cut-chunked.bin appears twice because its two faults
  // have to act together: no announced length, and a cut after 600 bytes.
  StubServerProcess& server =
      Server({"/short.bin,drop-after=600", "/empty-cut.bin,drop-after=0", "/chunked.bin,chunked",
              "/cut-chunked.bin,chunked", "/cut-chunked.bin,drop-after=600", "/error.bin,status=500",
              "/locked.bin,status=401", "/moved.bin,redirect=/whole.bin"});
  struct Case {
    std::string label, url;
    HRESULT hr;
    std::string file;
    bool begin;  // BINDSTATUS_BEGINDOWNLOADDATA was seen
    bool end;    // BINDSTATUS_ENDDOWNLOADDATA was seen
  };
  // The two cut bodies keep the same 600 bytes but end differently. With 1000 announced, the
  // shortfall shows as S_FALSE; in the chunked one no length is there to compare with, so the
  // transfer error itself has to come through. The rows that fail by status or connection expect
  // no begin and an empty file.
  const Case cases[] = {
      {"whole", server.Url("/whole.bin"), S_OK, thousand, true, true},
      {"announced 1000, sent 600", server.Url("/short.bin"), S_FALSE, thousand.substr(0, 600), true, false},
      // Nothing but the answer's head: no data, so nothing says there was.
      {"announced 1000, sent none", server.Url("/empty-cut.bin"), S_FALSE, "", true, false},
      {"chunked", server.Url("/chunked.bin"), S_OK, thousand, true, true},
      // Without an announced size only the transfer can tell that it was cut.
      {"chunked, cut", server.Url("/cut-chunked.bin"), INET_E_DOWNLOAD_FAILURE, thousand.substr(0, 600), true, false},
      {"redirected", server.Url("/moved.bin"), S_OK, thousand, true, true},
      {"not found", server.Url("/nothing.bin"), INET_E_OBJECT_NOT_FOUND, "", false, false},
      {"server error", server.Url("/error.bin"), INET_E_DOWNLOAD_FAILURE, "", false, false},
      {"unauthorised", server.Url("/locked.bin"), E_ACCESSDENIED, "", false, false},
      {"refused", refusedUrl, INET_E_RESOURCE_NOT_FOUND, "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh callback for each row keeps the counts below to a single binding.
    RecordingCallback inner;
    const Outcome outcome = Fetch(c.url, inner);
    EXPECT_EQ(outcome.hr, c.hr);
    EXPECT_FALSE(outcome.pendingAfter);
    EXPECT_EQ(outcome.file, c.file);
    EXPECT_EQ(inner.Of("progress", BINDSTATUS_BEGINDOWNLOADDATA).size(), c.begin ? 1u : 0u);
    EXPECT_EQ(inner.Of("progress", BINDSTATUS_ENDDOWNLOADDATA).size(), c.end ? 1u : 0u);
    // Downloading notifications and bytes in the file go together: either both are there or
    // neither is.
    EXPECT_EQ(inner.Of("progress", BINDSTATUS_DOWNLOADINGDATA).empty(), c.file.empty());
    ASSERT_EQ(inner.Of("stop").size(), 1u);
    // The inner callback hears S_FALSE, not S_OK, for the short body.
    EXPECT_EQ(inner.Of("stop")[0].hr, c.hr);
  }
  ::close(refused);
}

// A body may not grow beyond the cap whether or not its length was given:
// an endless chunked body ends after at most the cap, an announced one
// larger than the cap before any byte of it is kept.
TEST_F(UrlBindingTest, ABodyLargerThanTheCapEndsTheBinding) {
  constexpr std::int64_t kCap = 256 * 1024;
  // Exactly 262144 bytes, sent chunked, must still succeed: the cap is inclusive. The announced
  // body is 262145 bytes long and must fail.
  const std::string within = RandomBytes(kCap, 11);
  WriteTextFile(served_ + "/within.bin", within);
  WriteTextFile(served_ + "/endless.bin", RandomBytes(1000, 12));
  WriteTextFile(served_ + "/announced.bin", RandomBytes(kCap + 1, 13));
  StubServerProcess& server = Server({"/within.bin,chunked", "/endless.bin,endless"});
  const HRESULT tooLarge = HRESULT_FROM_WIN32(223);  // ERROR_FILE_TOO_LARGE
  struct Case {
    std::string label, path;
    HRESULT hr;
    bool begin;  // BINDSTATUS_BEGINDOWNLOADDATA was seen
  };
  const Case cases[] = {
      {"chunked, exactly the cap", "/within.bin", S_OK, true},
      {"chunked, endless", "/endless.bin", tooLarge, true},
      {"announced, one byte over", "/announced.bin", tooLarge, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RecordingCallback inner;
    // The empty braces leave the stop request out and choose the default target, so the cap is the
    // only setting that differs from an ordinary fetch.
    const Outcome outcome = Fetch(server.Url(c.path), inner, {}, {}, {.maxBodyBytes = kCap});
    EXPECT_EQ(outcome.hr, c.hr);
    EXPECT_FALSE(outcome.pendingAfter);
    // Only an upper bound is checked, as the endless body may be cut at any point up to the cap.
    EXPECT_LE(outcome.file.size(), static_cast<std::size_t>(kCap));
    if (c.hr == S_OK) {
      EXPECT_EQ(outcome.file, within);
    }
    if (!c.begin) {
      EXPECT_TRUE(outcome.file.empty());
    }
    EXPECT_EQ(inner.Of("progress", BINDSTATUS_BEGINDOWNLOADDATA).size(), c.begin ? 1u : 0u);
    EXPECT_EQ(inner.Of("progress", BINDSTATUS_ENDDOWNLOADDATA).size(), c.hr == S_OK ? 1u : 0u);
    ASSERT_EQ(inner.Of("stop").size(), 1u);
    EXPECT_EQ(inner.Of("stop")[0].hr, c.hr);
  }
}

// A write that fails aborts the binding: OnStopBinding(E_ABORT) comes in the
// same dispatch, so that nothing is left pending once the pump returns.
TEST_F(UrlBindingTest, AFailedWriteAbortsTheBindingAtOnce) {
  // Larger than the binding and the sockets buffer, so that the server sees the abort.
  WriteTextFile(served_ + "/package.bin", RandomBytes(32 << 20, 9));
  RecordingCallback inner;
  Outcome outcome;
  {
    // Every write to /dev/full fails for lack of space. Fetch cannot be used here: it reads the
    // target back, and reading this device yields zero bytes without end.
    sys::UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(full);
    auto* holder = new BSCHolder(full.Get(), &inner);
    ASSERT_EQ(OpenUrlPullStream(nullptr, Server().Url("/package.bin"), 0, holder), S_OK);
    outcome.hr = com::PumpWhilePending(holder->Status());
    // Has to be asked before Release, after which the holder may no longer exist.
    EXPECT_TRUE(holder->WriteFailed());
    holder->Release();
  }
  // The holder and the inner callback report different things: the status keeps the cause, a full
  // disk, while OnStopBinding carries only the E_ABORT with which the binding was ended.
  EXPECT_EQ(outcome.hr, HRESULT_FROM_WIN32(ERROR_DISK_FULL));
  EXPECT_FALSE(g_main_context_pending(context_));
  ASSERT_EQ(inner.Of("stop").size(), 1u);
  EXPECT_EQ(inner.Of("stop")[0].hr, E_ABORT);
  EXPECT_TRUE(inner.Of("progress", BINDSTATUS_ENDDOWNLOADDATA).empty());
  EXPECT_EQ(inner.references, 1);
  // The server notices the closed connection in its own time, so the test waits for the finished
  // request before it looks at how that ended.
  ASSERT_EQ(Server().WaitForServedRequests(1).size(), 1u);
  EXPECT_EQ(Server().ServedRequests()[0].end, "aborted");
}

TEST_F(UrlBindingTest, AStopRequestEndsARunningTransfer) {
  WriteTextFile(served_ + "/slow.bin", RandomBytes(1 << 20, 10));
  StubServerProcess& server = Server({"/slow.bin,rate=20000"});
  // Atomic, so that the test need not depend on which thread calls the stop predicate while
  // OnProgress sets the flag.
  std::atomic<bool> stop{false};
  RecordingCallback inner;
  // The request is asked for once data flows; the transfer would take fifty seconds.
  class StopOnData final : public IBindStatusCallback {
   public:
    StopOnData(RecordingCallback& inner, std::atomic<bool>& stop) : inner_(inner), stop_(stop) {}
    HRESULT QueryInterface(REFIID riid, void** out) override { return inner_.QueryInterface(riid, out); }
    // The object lives on the stack for the whole test, so its counts are constants and Release
    // never reports zero.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT OnStartBinding(DWORD r, IBinding* b) override { return inner_.OnStartBinding(r, b); }
    HRESULT GetPriority(LONG* p) override { return inner_.GetPriority(p); }
    HRESULT OnLowResource(DWORD r) override { return inner_.OnLowResource(r); }
    HRESULT OnProgress(ULONG progress, ULONG maximum, ULONG status, LPCWSTR text) override {
      // The begin notification does not set the flag; only the first one about received data does,
      // which proves that the stop meets a transfer already under way.
      if (status == BINDSTATUS_DOWNLOADINGDATA) stop_ = true;
      return inner_.OnProgress(progress, maximum, status, text);
    }
    HRESULT OnStopBinding(HRESULT hr, LPCWSTR text) override { return inner_.OnStopBinding(hr, text); }
    HRESULT GetBindInfo(DWORD* f, BINDINFO* i) override { return inner_.GetBindInfo(f, i); }
    HRESULT OnDataAvailable(DWORD, DWORD, FORMATETC*, STGMEDIUM*) override { return S_OK; }
    HRESULT OnObjectAvailable(REFIID, IUnknown*) override { return S_OK; }

   private:
    RecordingCallback& inner_;
    std::atomic<bool>& stop_;
  } stopper(inner, stop);
  const auto started = std::chrono::steady_clock::now();
  sys::UniqueFd file(::open((scratch_ / "slow.bin").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  auto* holder = new BSCHolder(file.Get(), &stopper);
  // The predicate refers to the local flag, so the flag must outlive the transfer; the pump below
  // runs to the end of the binding first.
  ASSERT_EQ(OpenUrlPullStream(nullptr, server.Url("/slow.bin"), 0, holder, [&] { return stop.load(); }), S_OK);
  EXPECT_EQ(com::PumpWhilePending(holder->Status()), E_ABORT);
  holder->Release();
  // 1048576 bytes at 20000 a second take about 52 seconds, so ending within ten can only come from
  // the stop request, with room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_FALSE(g_main_context_pending(context_));
  EXPECT_LT(std::filesystem::file_size(scratch_ / "slow.bin"), std::size_t{1} << 20);  // cut where it stopped
  ASSERT_EQ(inner.Of("stop").size(), 1u);
}

TEST_F(UrlBindingTest, AUrlThatCannotBeBoundFailsAtOnce) {
  struct Case {
    std::string url;
    HRESULT expected;
  };
  // The first three are not usable URLs at all; the last two are well formed but name a scheme
  // that this binding does not serve, and that difference must show in the HRESULT.
  const Case cases[] = {
      {"", INET_E_INVALID_URL},
      {"no scheme at all", INET_E_INVALID_URL},
      {"http://", INET_E_INVALID_URL},
      {"ftp://127.0.0.1/package.bin", INET_E_UNKNOWN_PROTOCOL},
      {"file:///etc/passwd", INET_E_UNKNOWN_PROTOCOL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    RecordingCallback inner;
    // The callback is passed without a holder because the error has to be the return value itself:
    // no start or stop notification, no reference kept and nothing queued to pump.
    EXPECT_EQ(OpenUrlPullStream(nullptr, c.url, 0, &inner), c.expected);
    EXPECT_TRUE(inner.seen.empty());
    EXPECT_EQ(inner.references, 1);
    EXPECT_FALSE(g_main_context_pending(context_));
  }
  // The URL is one that could be bound, so the missing callback alone must cause the refusal.
  EXPECT_EQ(OpenUrlPullStream(nullptr, "http://127.0.0.1/", 0, nullptr), E_INVALIDARG);
}

}  // namespace
}  // namespace urlbind
