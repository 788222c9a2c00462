// The installer object's download and install workers end to end: the
// handler on the UI thread, the worker, the default download against a real
// stubserver on loopback, and the page's function called back on the UI
// thread with the result code.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "com/bstr.h"
#include "com/win32_error.h"
#include "installer/installer_workers_fixture.h"
#include "support/random_bytes.h"
#include "support/refusing_port.h"
#include "support/small_disk.h"
#include "support/stub_server_process.h"

namespace installer {
namespace {

using namespace com;
using namespace std::chrono_literals;
using testing_support::FakeDispatch;
using testing_support::FolderWriteWatch;
using testing_support::InstallerWorkersTest;
using testing_support::ReadTextFile;
using testing_support::RefusingPort;
using testing_support::SmallDisk;
using testing_support::StubServerOnDemand;
using testing_support::StubServerProcess;
using testing_support::WriteTextFile;

using testing_support::RandomBytes;

class DownloadWorkerTest : public InstallerWorkersTest {
 protected:
  std::string Served(const std::string& name, const std::string& bytes) {
    std::filesystem::create_directories(served_);
    WriteTextFile(served_ + "/" + name, bytes);
    return bytes;
  }
  StubServerProcess& Server(std::vector<std::string> faults = {}) {
    std::filesystem::create_directories(served_);
    return server_.Get(std::move(faults));
  }
  std::string Property(const std::string& name) { return context_->GetProperty(name); }
  // Milliseconds between the log lines of consecutive attempts.
  std::vector<long long> AttemptGaps() {
    std::vector<long long> gaps;
    const auto lines = LogLines("TransferDownloadError HRESULT:");
    for (std::size_t i = 1; i < lines.size(); ++i) {
      gaps.push_back(LineMilliseconds(lines[i]) - LineMilliseconds(lines[i - 1]));
    }
    return gaps;
  }

  std::string served_ = scratch_ / "served";
  StubServerOnDemand server_{served_};
};

TEST_F(DownloadWorkerTest, ThePackageArrivesAndThePageHearsZeroOnTheUiThread) {
  const std::string package = Served("product-setup.bin", RandomBytes(300 * 1024 + 17, 1));
  ASSERT_EQ(Download(Server().Url("/product-setup.bin?channel=7")), S_OK);
  const auto call = WaitForCallback();
  ASSERT_TRUE(call);
  EXPECT_EQ(call->argumentCount, 1u);
  EXPECT_EQ(call->type, VT_I4);
  EXPECT_EQ(call->code, 0);
  EXPECT_EQ(call->thread, std::this_thread::get_id());
  EXPECT_EQ(callback_->invokeCount(), 1);

  // The query is not part of the file's name.
  EXPECT_EQ(External().PackagePath(), External().WorkFolder() + "product-setup.bin");
  EXPECT_EQ(ReadTextFile(External().PackagePath()), package);
  EXPECT_EQ(Property("downloadTotal"), std::to_string(package.size()));
  EXPECT_EQ(Property("downloadCurrent"), std::to_string(package.size()));
  EXPECT_EQ(context_->wrapperError, 0);
  EXPECT_EQ(context_->msiError, 0);
  // The worker writes the call's return after the page's function has
  // returned: its last line is there once it has ended.
  External().WaitForWorkers();
  EXPECT_EQ(LogMessages("QKDownload").size(), 1u);
  EXPECT_EQ(LogMessages("DownloadThreadFunc"), std::vector<std::string>{"DownloadThreadFunc"});
  EXPECT_EQ(LogMessages("TransferDownloadError"), std::vector<std::string>{"TransferDownloadError HRESULT: 0"});
  EXPECT_EQ(LogMessages("call js callback."), std::vector<std::string>{"call js callback."});
  EXPECT_EQ(LogMessages("callJscallback return"), std::vector<std::string>{"callJscallback return 0."});
  EXPECT_TRUE(LogLines("Download fail").empty());
  EXPECT_EQ(Server().ServedRequests().size(), 1u);
}

// Failures that are not retried: one attempt, the code to the page, the
// error pair in the context and the failure in the log.
TEST_F(DownloadWorkerTest, FailuresThatAreNotRetriedEndAfterOneAttempt) {
  Served("forbidden.bin", "x");
  Served("gone.bin", "x");
  StubServerProcess& server = Server({"/forbidden.bin,status=403", "/gone.bin,status=410"});
  struct Case {
    std::string label, url, hresult, file;
    std::int32_t code;
    std::size_t requests;
  };
  const Case cases[] = {
      {"not found", server.Url("/missing.bin"), "800c0006", "missing.bin", 2, 1},
      {"gone", server.Url("/gone.bin"), "800c0006", "gone.bin", 2, 1},
      {"access denied", server.Url("/forbidden.bin"), "80070005", "forbidden.bin", 1, 1},
      {"unknown scheme", "ftp://127.0.0.1/product.bin", "800c000d", "product.bin", 1, 0},
      // No file name: nothing may be written beside or over the work folder.
      {"no file name", server.Url("/"), "8007007b", "", 1, 0},
      {"dot dot, encoded", server.Url("/a/%2e%2e"), "8007007b", "", 1, 0},
      {"slash, encoded", server.Url("/a/b%2fc"), "8007007b", "", 1, 0},
  };
  std::size_t requests = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    calls_.clear();
    context_->wrapperError = context_->msiError = 0;
    const auto before = LogLines("TransferDownloadError").size();
    ASSERT_EQ(Download(c.url), S_OK);
    const auto call = WaitForCallback();
    ASSERT_TRUE(call);
    EXPECT_EQ(call->code, c.code);
    EXPECT_EQ(context_->wrapperError, 1);
    EXPECT_EQ(context_->msiError, c.code);
    const auto attempts = LogMessages("TransferDownloadError");
    ASSERT_EQ(attempts.size(), before + 1);
    EXPECT_EQ(attempts.back(), "TransferDownloadError HRESULT: " + c.hresult);
    const std::string path = External().WorkFolder() + c.file;
    EXPECT_EQ(External().PackagePath(), path);
    EXPECT_EQ(LogMessages("Download fail").back(),
              "Download fail, download path : " + path + ", download result : " + std::to_string(c.code));
    requests += c.requests;
    EXPECT_EQ(server.ServedRequests().size(), requests);
  }
  EXPECT_EQ(LogLines("ERROR] Download fail").size(), std::size(cases));
  // The work folder holds the named files only.
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(External().WorkFolder())) {
    EXPECT_TRUE(entry.is_regular_file()) << entry.path();
    names.insert(entry.path().filename());
  }
  EXPECT_EQ(names, (std::set<std::string>{"forbidden.bin", "gone.bin", "missing.bin", "product.bin"}));
}

TEST_F(DownloadWorkerTest, ARefusedConnectionIsTriedTenTimesASecondApart) {
  RefusingPort port;
  ASSERT_EQ(Download(port.Url("/product.bin")), S_OK);
  const auto call = WaitForCallback();
  ASSERT_TRUE(call);
  EXPECT_EQ(call->code, 4);
  EXPECT_EQ(LogMessages("TransferDownloadError"),
            std::vector<std::string>(10, "TransferDownloadError HRESULT: 800c0005"));
  EXPECT_EQ(External().Pauses(), std::vector<std::chrono::milliseconds>(10, std::chrono::milliseconds(1000)));
  for (long long gap : AttemptGaps()) EXPECT_GE(gap, 990);
  EXPECT_EQ(context_->wrapperError, 1);
  EXPECT_EQ(context_->msiError, 4);
}

// Twelve attempts whose bodies are cut short after some data, then a whole
// one: only a count that restarts after data gets that far.
TEST_F(DownloadWorkerTest, AnAttemptThatSawDataRestartsTheCount) {
  const std::string package = Served("product.bin", RandomBytes(64 * 1024, 2));
  StubServerProcess& server = Server({"/product.bin,drop-after=5000,times=12"});
  ASSERT_EQ(Download(server.Url("/product.bin")), S_OK);
  const auto call = WaitForCallback(90s);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->code, 0);
  EXPECT_EQ(ReadTextFile(External().PackagePath()), package);
  const auto served = server.ServedRequests();
  ASSERT_EQ(served.size(), 13u);
  for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(served[i].end, "dropped") << i;
  // A short body is S_FALSE.
  auto attempts = LogMessages("TransferDownloadError");
  ASSERT_EQ(attempts.size(), 13u);
  EXPECT_EQ(attempts.front(), "TransferDownloadError HRESULT: 1");
  EXPECT_EQ(attempts.back(), "TransferDownloadError HRESULT: 0");
  EXPECT_EQ(context_->wrapperError, 0);
}

// A server that keeps an attempt going with a trickle until the rate floor
// ends it: such attempts bring data, but below the floor, so they count
// down like attempts that brought nothing and the download ends. On a busy
// machine a stalled server may not get a single piece of its trickle into an
// attempt before the floor's second is up; what the count is judged on is
// what the client read, and any attempt that read data would, had it
// restarted the count, have been followed by ten more.
TEST_F(DownloadWorkerTest, AttemptsBelowTheRateFloorDoNotRestartTheCount) {
  Served("trickle.bin", RandomBytes(64 * 1024, 5));
  StubServerProcess& server = Server({"/trickle.bin,rate=200"});
  External().SetDownloadSettings({.lowSpeedLimit = 2000, .lowSpeedTime = 1s});
  ASSERT_EQ(Download(server.Url("/trickle.bin")), S_OK);
  const auto call = WaitForCallback(120s);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->code, 4);
  EXPECT_EQ(LogMessages("TransferDownloadError"),
            std::vector<std::string>(10, "TransferDownloadError HRESULT: 800c000b"));
  EXPECT_GT(std::stoll(Property("downloadCurrent")), 0) << "no attempt read any of the trickle";
  const auto served = server.WaitForServedRequests(10);
  ASSERT_EQ(served.size(), 10u);
  for (const auto& request : served) EXPECT_EQ(request.end, "aborted");
}

// Attempts that each bring data at the floor and are then cut short would
// restart the count for ever; the whole download's time bound (the size at
// the floor plus the allowance) ends them.
TEST_F(DownloadWorkerTest, AttemptsThatKeepBeingCutShortEndAtTheTimeBound) {
  Served("cut.bin", RandomBytes(4000, 6));
  StubServerProcess& server = Server({"/cut.bin,drop-after=2000"});
  External().SetDownloadSettings({.lowSpeedLimit = 1000, .downloadAllowance = 0s});
  ASSERT_EQ(Download(server.Url("/cut.bin")), S_OK);
  const auto call = WaitForCallback(60s);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->code, 4);
  EXPECT_EQ(LogMessages("Download: no time left for another attempt").size(), 1u);
  // Four seconds at the floor: fewer attempts than the count alone allows.
  const auto attempts = LogMessages("TransferDownloadError");
  EXPECT_GE(attempts.size(), 2u);
  EXPECT_LT(attempts.size(), 10u);
  for (const auto& attempt : attempts) EXPECT_EQ(attempt, "TransferDownloadError HRESULT: 1");
}

// The server announces 1000 bytes and sends 600: S_FALSE, code 4, and the
// next attempt starts the file again from empty.
TEST_F(DownloadWorkerTest, AShortBodyIsRetriedFromAnEmptyFile) {
  const std::string package = Served("short.bin", RandomBytes(1000, 3));
  StubServerProcess& server = Server({"/short.bin,drop-after=600,times=1"});
  ASSERT_EQ(Download(server.Url("/short.bin")), S_OK);
  const auto call = WaitForCallback();
  ASSERT_TRUE(call);
  EXPECT_EQ(call->code, 0);
  EXPECT_EQ(ReadTextFile(External().PackagePath()), package);
  EXPECT_EQ(LogMessages("TransferDownloadError"),
            (std::vector<std::string>{"TransferDownloadError HRESULT: 1", "TransferDownloadError HRESULT: 0"}));
  ASSERT_EQ(AttemptGaps().size(), 1u);
  EXPECT_GE(AttemptGaps()[0], 990);
}

TEST_F(DownloadWorkerTest, AFullDiskIsCodeThreeWithoutRetry) {
  const std::string package = Served("big.bin", RandomBytes(256 * 1024, 4));
  StubServerProcess& server = Server();
  SmallDisk disk(scratch_ / "disk", 64 * 1024);
  ASSERT_TRUE(disk.usable());
  External(disk.folder());
  ASSERT_EQ(External().WorkFolder().rfind(disk.folder(), 0), 0u);
  ASSERT_EQ(Download(server.Url("/big.bin")), S_OK);
  const auto call = WaitForCallback();
  ASSERT_TRUE(call);
  EXPECT_EQ(call->code, 3);
  EXPECT_EQ(LogMessages("TransferDownloadError"), std::vector<std::string>{"TransferDownloadError HRESULT: 80070070"});
  EXPECT_EQ(server.WaitForServedRequests(1).size(), 1u);
  EXPECT_EQ(context_->wrapperError, 1);
  EXPECT_EQ(context_->msiError, 3);
  // The file keeps what was written before the disk filled.
  EXPECT_EQ(
      package.compare(0, std::filesystem::file_size(External().PackagePath()), ReadTextFile(External().PackagePath())),
      0);
}

// Tear-down while a download is between attempts: the pause is cut short,
// the page's function is no longer reachable, and no thread stays behind.
TEST_F(DownloadWorkerTest, TearDownEndsADownloadBetweenAttempts) {
  Served("busy.bin", "x");
  StubServerProcess& server = Server({"/busy.bin,status=503"});
  ASSERT_EQ(Download(server.Url("/busy.bin")), S_OK);
  // The second attempt has failed: the worker pauses before the third.
  ASSERT_TRUE(WaitForLogLines("TransferDownloadError", 2, 30s));
  EXPECT_EQ(OurThreadCount(1), 1);
  CoUninitialize();
  const auto started = std::chrono::steady_clock::now();
  External().WaitForWorkers();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);  // eight more attempts would take eight seconds
  EXPECT_EQ(OurThreadCount(), 0);
  EXPECT_EQ(callback_->invokeCount(), 0);
  EXPECT_EQ(LogMessages("callJscallback return"), std::vector<std::string>{"callJscallback return 80010108."});
  EXPECT_EQ(LogMessages("Download fail").size(), 1u);
  EXPECT_EQ(context_->msiError, 4);
  EXPECT_EQ(server.ServedRequests().size(), 2u);
  EXPECT_EQ(LogLines("TransferDownloadError").size(), 2u);
}

// Tear-down while a transfer runs: the transfer is stopped (E_ABORT, code 1)
// instead of being waited for.
TEST_F(DownloadWorkerTest, TearDownStopsARunningTransfer) {
  Served("slow.bin", RandomBytes(1 << 20, 5));
  StubServerProcess& server = Server({"/slow.bin,rate=20000"});
  FolderWriteWatch watch(External().WorkFolder());
  ASSERT_EQ(Download(server.Url("/slow.bin")), S_OK);
  ASSERT_TRUE(watch.WaitForData(30s));  // the body is arriving
  EXPECT_EQ(OurThreadCount(2), 2);      // the worker and its transfer
  CoUninitialize();
  const auto started = std::chrono::steady_clock::now();
  External().WaitForWorkers();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);  // the whole body would take fifty seconds
  EXPECT_EQ(OurThreadCount(), 0);
  EXPECT_EQ(callback_->invokeCount(), 0);
  EXPECT_EQ(LogMessages("TransferDownloadError"), std::vector<std::string>{"TransferDownloadError HRESULT: 80004004"});
  EXPECT_EQ(context_->msiError, 1);
  EXPECT_LT(std::filesystem::file_size(External().PackagePath()), std::size_t{1} << 20);
  ASSERT_EQ(server.WaitForServedRequests(1).size(), 1u);
  EXPECT_EQ(server.ServedRequests()[0].end, "aborted");
}

// A page that calls download twice runs two workers at once, and may call
// install while they run: each worker stores its own package's path, and
// the install takes one of them whole.
TEST_F(DownloadWorkerTest, ASecondDownloadWhileOneRunsIsRefusedAndAnInstallMeanwhileGetsAWholePath) {
  const std::string first = Served("first.bin", RandomBytes(200 * 1024, 6));
  const std::string second = Served("second.bin", RandomBytes(1024, 7));
  // Half a second: the calls below come while the first download runs.
  StubServerProcess& server = Server({"/first.bin,rate=400000"});
  const std::string folder = External().WorkFolder();
  FolderWriteWatch watch(folder);
  ASSERT_EQ(Download(server.Url("/first.bin")), S_OK);
  // Refused at once, nothing started: its function is never called.
  EXPECT_EQ(Download(server.Url("/second.bin")), HRESULT_FROM_WIN32(ERROR_BUSY));
  // A file receives data only after its worker has stored its path; the
  // install handler reads it on this thread meanwhile.
  ASSERT_TRUE(watch.WaitForData(30s));
  External().installCode = 2;
  ASSERT_EQ(Install("/x"), S_OK);
  ASSERT_TRUE(WaitForCallbacks(2));
  std::multiset<std::int32_t> codes;
  for (const auto& call : calls_) codes.insert(call.code);
  EXPECT_EQ(codes, (std::multiset<std::int32_t>{0, 2}));
  EXPECT_EQ(External().installPackage, folder + "first.bin");
  EXPECT_EQ(ReadTextFile(folder + "first.bin"), first);
  EXPECT_FALSE(std::filesystem::exists(folder + "second.bin"));
  EXPECT_EQ(LogLines("ERROR] QKDownload: refused, a download is already running").size(), 1u);
  // Once the first has called back, a download is taken again.
  ASSERT_EQ(Download(server.Url("/second.bin")), S_OK);
  ASSERT_TRUE(WaitForCallbacks(3));
  EXPECT_EQ(calls_.back().code, 0);
  EXPECT_EQ(ReadTextFile(folder + "second.bin"), second);
  EXPECT_EQ(External().PackagePath(), folder + "second.bin");
  EXPECT_EQ(server.ServedRequests().size(), 2u);
  External().WaitForWorkers();
  EXPECT_EQ(LogMessages("DownloadThreadFunc").size(), 2u);
  EXPECT_TRUE(LogLines("Download fail").empty());
}

// A page that downloads again from the function of a download that has
// ended: that start is taken (the first download is over, its worker only
// calls back); a second one beside it is refused, and so is a start once
// the first's worker has gone while the second still runs.
TEST_F(DownloadWorkerTest, ADownloadStartedFromTheFunctionRunsAlone) {
  Served("first.bin", RandomBytes(1024, 8));
  const std::string second = Served("second.bin", RandomBytes(200 * 1024, 9));
  // Five seconds: the starts below come while it runs.
  StubServerProcess& server = Server({"/second.bin,rate=40000"});
  std::vector<HRESULT> fromFunction;
  onCall_ = [&] {
    if (calls_.size() != 1) return;
    fromFunction.push_back(Download(server.Url("/second.bin")));
    fromFunction.push_back(Download(server.Url("/second.bin")));
  };
  ASSERT_EQ(Download(server.Url("/first.bin")), S_OK);
  ASSERT_TRUE(WaitForCallback());
  EXPECT_EQ(fromFunction, (std::vector<HRESULT>{S_OK, HRESULT_FROM_WIN32(ERROR_BUSY)}));
  // The second download's worker has begun; the first's is gone.
  ASSERT_TRUE(WaitForLogLines("DownloadThreadFunc", 2, 30s));
  EXPECT_EQ(OurThreadCount(1, "stub-worker"), 1);
  EXPECT_EQ(Download(server.Url("/second.bin")), HRESULT_FROM_WIN32(ERROR_BUSY));
  ASSERT_TRUE(WaitForCallbacks(2));
  EXPECT_EQ(calls_[1].code, 0);
  EXPECT_EQ(ReadTextFile(External().WorkFolder() + "second.bin"), second);
  External().WaitForWorkers();
  EXPECT_EQ(calls_.size(), 2u);
  EXPECT_EQ(server.ServedRequests().size(), 2u);
  EXPECT_EQ(LogLines("ERROR] QKDownload: refused, a download is already running").size(), 2u);
}

// The worker cannot take the page's function out of its stream (here an
// object that answers for IDispatch once, to the handler, handed over from
// the multithreaded apartment): nothing is called back, and the download
// that never ran does not keep later ones out.
TEST_F(DownloadWorkerTest, AFunctionTheWorkerCannotTakeOutLeavesDownloadsFree) {
  class IDispatchOnce : public FakeDispatch {
   public:
    HRESULT QueryInterface(REFIID riid, void** out) override {
      if (riid == IID_IDispatch && answered_++ > 0) return *out = nullptr, E_NOINTERFACE;
      return FakeDispatch::QueryInterface(riid, out);
    }
    // Counted atomically: the handler's thread and the worker let go of it
    // at the same time.
    ULONG AddRef() override { return ++references_; }
    ULONG Release() override {
      const ULONG left = --references_;
      if (left == 0) delete this;
      return left;
    }

   private:
    int answered_ = 0;
    std::atomic<ULONG> references_{1};
  };
  Served("product.bin", RandomBytes(1024, 10));
  StubServerProcess& server = Server();
  auto* function = new IDispatchOnce;
  HRESULT hr = E_FAIL;
  std::thread([&] {
    if (CoInitializeEx(nullptr, COINIT_MULTITHREADED) != S_OK) return;
    Variant arguments[2] = {Variant(function), Variant::FromUtf8(server.Url("/product.bin"))};
    DISPPARAMS params{arguments, nullptr, 2, 0};
    hr = External().Invoke(kDownload, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
    for (auto& argument : arguments) VariantClear(&argument);
    CoUninitialize();
  }).join();
  ASSERT_EQ(hr, S_OK);
  ASSERT_TRUE(
      WaitForLogLines("ERROR] DownloadThreadFunc CoGetInterfaceAndReleaseStream  failed with: 80004002", 1, 30s));
  EXPECT_EQ(OurThreadCount(0, "stub-worker"), 0);
  EXPECT_EQ(function->invokeCount(), 0);
  function->Release();

  ASSERT_EQ(Download(server.Url("/product.bin")), S_OK);
  const auto call = WaitForCallback();
  ASSERT_TRUE(call);
  EXPECT_EQ(call->code, 0);
  EXPECT_TRUE(LogLines("refused").empty());
}

class InstallWorkerTest : public InstallerWorkersTest {};

TEST_F(InstallWorkerTest, ErrorPairsFollowTheInstallResult) {
  struct Case {
    std::string label;
    std::int32_t installCode;
    bool startProgramFound;
    std::int32_t wrapperError, msiError;  // from 9, 9 before the call
    bool startProgramError;
  };
  const Case cases[] = {
      {"installed", 0, true, 9, 9, false}, {"installed, no program to start", 0, false, 3, 0, true},
      {"cancelled", 2, true, 9, 9, false}, {"another installation runs", 4, true, 2, 4, false},
      {"failed", 7, true, 2, 7, false},
  };
  External().SetPackagePath("/tmp/stub/product.bin");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    calls_.clear();
    context_->wrapperError = context_->msiError = 9;
    External().installCode = c.installCode;
    External().startProgramFound = c.startProgramFound;
    const auto errorsBefore = LogLines("GetInstalledStartProgram failed").size();
    ASSERT_EQ(Install("/quiet"), S_OK);
    const auto call = WaitForCallback();
    ASSERT_TRUE(call);
    EXPECT_EQ(call->code, c.installCode);  // the script hears Install's code in every case
    EXPECT_EQ(call->thread, std::this_thread::get_id());
    EXPECT_NE(External().installThread, std::this_thread::get_id());
    EXPECT_EQ(External().installPackage, "/tmp/stub/product.bin");
    EXPECT_EQ(context_->wrapperError, c.wrapperError);
    EXPECT_EQ(context_->msiError, c.msiError);
    EXPECT_EQ(LogLines("ERROR] GetInstalledStartProgram failed").size() - errorsBefore, c.startProgramError ? 1u : 0u);
  }
  EXPECT_EQ(External().StartProgramPath(), "/opt/product/bin/product");
  EXPECT_EQ(LogMessages("QKInstall"), std::vector<std::string>(std::size(cases), "QKInstall: /quiet"));
  EXPECT_EQ(LogMessages("InstallThreadFunc").size(), std::size(cases));
}

// The installer's own Install does nothing: the page hears "cancelled" and
// no error is recorded.
TEST_F(InstallWorkerTest, TheInstallersOwnInstallAnswersCancelledAndRecordsNoError) {
  External().installCode = std::nullopt;
  context_->wrapperError = context_->msiError = 9;
  ASSERT_EQ(Install("/quiet"), S_OK);
  const auto call = WaitForCallback();
  ASSERT_TRUE(call);
  EXPECT_EQ(call->code, 2);
  EXPECT_EQ(context_->wrapperError, 9);
  EXPECT_EQ(context_->msiError, 9);
  EXPECT_TRUE(LogLines("GetInstalledStartProgram failed").empty());
}

TEST_F(InstallWorkerTest, TheCommandLineIsThePassThroughTextABlankAndTheParameters) {
  struct Case {
    std::string passthrough, parameters, commandLine;
  };
  const Case cases[] = {{"", "/x", " /x"}, {"/S /v\"/qn\"", "/x", "/S /v\"/qn\" /x"}, {"", "", " "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.commandLine);
    calls_.clear();
    context_->passthroughParameters = c.passthrough;
    ASSERT_EQ(Install(c.parameters), S_OK);
    ASSERT_TRUE(WaitForCallback());
    EXPECT_EQ(External().installCommandLine, c.commandLine);
  }
}

// The callback's call is queued on the UI thread, which leaves its
// apartment instead of serving it: the worker's call fails at once and the
// worker ends.
TEST_F(InstallWorkerTest, ACallbackWaitingOnTheUiThreadEndsWhenTheApartmentEnds) {
  External().installCode = 2;
  ASSERT_EQ(Install("/x"), S_OK);
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!g_main_context_pending(uiContext_) && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_TRUE(g_main_context_pending(uiContext_));
  CoUninitialize();
  External().WaitForWorkers();
  EXPECT_EQ(callback_->invokeCount(), 0);
  EXPECT_EQ(LogMessages("callJscallback return"), std::vector<std::string>{"callJscallback return 80010108."});
  // A later call starts no worker.
  EXPECT_EQ(Install("/x"), CO_E_NOTINITIALIZED);
}

// The page's function cannot be handed to a worker: the handler returns the
// marshalling failure and no worker starts.
TEST_F(InstallWorkerTest, AFunctionThatCannotBeMarshalledFailsTheCall) {
  class NoDispatch : public FakeDispatch {
   public:
    HRESULT QueryInterface(REFIID riid, void** out) override {
      if (riid == IID_IDispatch) return *out = nullptr, E_NOINTERFACE;
      return FakeDispatch::QueryInterface(riid, out);
    }
  };
  struct Case {
    std::string label;
    DISPID method;
    bool outsideApartment;
    HRESULT expected;
    std::string line;
  };
  const Case cases[] = {
      {"download, no IDispatch", kDownload, false, E_NOINTERFACE,
       "ERROR] QKDownload: CoMarshalInterThreadInterfaceInStream failed with 80004002"},
      {"install, no IDispatch", kInstall, false, E_NOINTERFACE,
       "DEBUG] QKInstall: CoMarshalInterThreadInterfaceInStream failed with 80004002"},
      {"download outside any apartment", kDownload, true, CO_E_NOTINITIALIZED,
       "ERROR] QKDownload: CoMarshalInterThreadInterfaceInStream failed with 800401f0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto* function = new NoDispatch;
    IDispatch* callback = c.outsideApartment ? Callback() : function;
    Variant arguments[2] = {Variant(callback), Variant::FromUtf8("http://127.0.0.1:9/product.bin")};
    DISPPARAMS params{arguments, nullptr, 2, 0};
    HRESULT hr = E_FAIL;
    if (c.outsideApartment) {
      std::thread([&] {
        hr = External().Invoke(c.method, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
      }).join();
    } else {
      hr = External().Invoke(c.method, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
    }
    EXPECT_EQ(hr, c.expected);
    EXPECT_EQ(LogLines(c.line).size(), 1u);
    for (auto& argument : arguments) VariantClear(&argument);
    function->Release();
  }
  External().WaitForWorkers();
  EXPECT_TRUE(LogLines("DownloadThreadFunc").empty());
  EXPECT_TRUE(LogLines("InstallThreadFunc").empty());
}

// Once tear-down has begun no worker starts: the call's parameters and the
// marshalled function are let go (the function's references are back to the
// page's own) and the log says so.
TEST_F(InstallWorkerTest, ACallAfterTearDownBeganStartsNothingAndKeepsNothing) {
  External().WaitForWorkers();
  const int references = Callback()->AddRef() - 1;
  callback_->Release();
  EXPECT_EQ(Download("http://127.0.0.1:9/product.bin"), S_OK);
  EXPECT_EQ(Install("/x"), S_OK);
  EXPECT_EQ(callback_->refCount(), references);
  EXPECT_EQ(LogLines("ERROR] QKDownload: the worker thread could not be started").size(), 1u);
  EXPECT_EQ(LogLines("ERROR] QKInstall: the worker thread could not be started").size(), 1u);
  EXPECT_TRUE(LogLines("ThreadFunc").empty());
  EXPECT_EQ(OurThreadCount(), 0);
}

// Operations whose install runs until tear-down asks it to stop, and a little
// beyond, and which note at their own end whether it still ran: what a
// product's operations keep for their workers must outlive them.
struct LingeringRecord {
  std::atomic<bool> installStarted{false};
  std::atomic<bool> installRunning{false};
  std::atomic<int> stopRequests{0};
  std::atomic<int> destroyed{0};
  std::atomic<bool> ranAtDestruction{false};
};
LingeringRecord lingering;

class LingeringInstall : public InstallerOperations {
 public:
  ~LingeringInstall() override {
    lingering.ranAtDestruction = lingering.installRunning.load();
    ++lingering.destroyed;
  }
  pagecodes::InstallResult Install(const std::string&, const std::string&) override {
    lingering.installRunning = true;
    lingering.installStarted = true;
    while (object().SleepUnlessStopped(20ms)) {
    }
    std::this_thread::sleep_for(100ms);
    lingering.installRunning = false;
    return pagecodes::InstallResult::kCancelled;
  }
  void OnStopRequested() override { ++lingering.stopRequests; }
};

// The owner lets go of the object while an install still runs, without
// waiting first: the object's own end waits for the worker (asking the
// operations to stop once), and only then are the operations destroyed.
// The object is the installer's own class, as the program makes it: one of
// a class derived from it could not be destroyed under a running worker.
TEST_F(InstallWorkerTest, TheOperationsGoOnlyAfterTheirLastWorker) {
  auto* object = new HtmlExternal(context_.get(), nullptr, log_.get(), std::make_unique<LingeringInstall>());
  Variant arguments[2] = {Variant(Callback()), Variant::FromUtf8("/x")};
  DISPPARAMS params{arguments, nullptr, 2, 0};
  ASSERT_EQ(object->Invoke(kInstall, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr), S_OK);
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!lingering.installStarted && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_TRUE(lingering.installStarted);
  CoUninitialize();
  object->Release();
  EXPECT_EQ(lingering.destroyed, 1);
  EXPECT_FALSE(lingering.ranAtDestruction);
  EXPECT_EQ(lingering.stopRequests, 1);
  EXPECT_EQ(OurThreadCount(0, "stub-worker"), 0);
  for (auto& argument : arguments) VariantClear(&argument);
  // TearDown leaves the apartment again; it was left here already.
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
}

// The handler contract comes first: a refused call logs and starts nothing.
TEST_F(InstallWorkerTest, HandlersCheckTheirCallFirst) {
  struct Case {
    std::string label;
    DISPID method;
    WORD flags;
    bool swapped;
    UINT count;
    HRESULT expected;
  };
  const Case cases[] = {
      {"download, callback first", kDownload, DISPATCH_METHOD, true, 2, DISP_E_TYPEMISMATCH},
      {"download, one argument", kDownload, DISPATCH_METHOD, false, 1, DISP_E_BADPARAMCOUNT},
      {"download as a property get", kDownload, DISPATCH_METHOD | DISPATCH_PROPERTYGET, false, 2,
       DISP_E_MEMBERNOTFOUND},
      {"install, callback first", kInstall, DISPATCH_METHOD, true, 2, DISP_E_TYPEMISMATCH},
      {"install, no arguments", kInstall, DISPATCH_METHOD, false, 0, DISP_E_BADPARAMCOUNT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Script order (url, callback) is reversed in rgvarg.
    Variant arguments[2] = {Variant(Callback()), Variant::FromUtf8("http://127.0.0.1:9/product.bin")};
    if (c.swapped) std::swap(arguments[0], arguments[1]);
    DISPPARAMS params{arguments + (2 - c.count), nullptr, c.count, 0};
    EXPECT_EQ(External().Invoke(c.method, IID_NULL, 0, c.flags, &params, nullptr, nullptr, nullptr), c.expected);
  }
  External().WaitForWorkers();
  EXPECT_TRUE(LogLines("QK").empty());
  EXPECT_TRUE(LogLines("ThreadFunc").empty());
  EXPECT_EQ(callback_->invokeCount(), 0);
}

}  // namespace
}  // namespace installer
