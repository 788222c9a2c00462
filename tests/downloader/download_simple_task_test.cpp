// The verified download over loopback HTTP against stubserver: which ranges
// it asks for given what is on disk, what it refuses, the bound on repairs of
// one block, cancel in each state, and the synchronous entry point.
#include "downloader/download_simple_task.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "com/com_ptr.h"
#include "downloader/run_simple_download.h"
#include "log/file_logger.h"
#include "package_fixture.h"
#include "publisher_signer.h"
#include "support/small_disk.h"
#include "sys/unique_fd.h"

namespace {

using com::ComPtr;
using downloader::ITask;
using namespace engine_testing;
using namespace std::chrono_literals;

constexpr std::size_t kPackageSize = 9 * kMiB + 12345;  // ten blocks, the last one short

class RecordingApi : public downloader::DownloadApi {
 public:
  logging::FileLogger* GetLogger() override { return nullptr; }
  void SetDownloadTotal(std::int32_t value) override {
    std::lock_guard lock(mutex_);
    total = value;
  }
  void SetDownloadCurrent(std::int32_t value) override {
    std::lock_guard lock(mutex_);
    currents.push_back(value);
  }
  std::mutex mutex_;
  std::int32_t total = 0;
  std::vector<std::int32_t> currents;
};

class DownloadSimpleTaskTest : public ServedPackages {
 protected:
  DownloadSimpleTaskTest() : package_(AddPackage("pkg.bin", kPackageSize)) {}

  downloader::HRESULT Fetch(const std::string& name = "pkg.bin") {
    return downloader::RunSimpleDownload(Url("/" + name), Target(), &api_, logger_.Get(), std::nullopt);
  }
  std::string Target() { return local_ / "pkg.bin"; }
  std::string Local() { return testing_support::ReadTextFile(Target()); }
  void WriteLocal(const std::string& bytes) { testing_support::WriteTextFile(Target(), bytes); }
  std::vector<std::string> PackageRanges() {
    std::vector<std::string> ranges;
    for (const auto& request : Served("/pkg.bin")) ranges.push_back(request.range);
    return ranges;
  }
  static std::string RangeFrom(std::int64_t block) {
    return "bytes=" + std::to_string(block * kMiB) + "-" + std::to_string(kPackageSize - 1);
  }

  std::string package_;
  RecordingApi api_;
};

TEST_F(DownloadSimpleTaskTest, AsksOnlyForWhatTheLocalFileLacks) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> local;  // nullptr result: no file
    std::vector<std::string> ranges;
  };
  auto damaged = [](std::string bytes, std::size_t at) {
    bytes[at] = static_cast<char>(~bytes[at]);
    return bytes;
  };
  const Case cases[] = {
      {"no local file", nullptr, {RangeFrom(0)}},
      {"intact: no package request", [](const std::string& p) { return p; }, {}},
      {"longer: cut, then intact", [](const std::string& p) { return p + "trailing bytes"; }, {}},
      {"intact up to block 5, short after",
       [](const std::string& p) { return p.substr(0, 5 * kMiB + 100); },
       {RangeFrom(5)}},
      {"one damaged block in the middle",
       [&](const std::string& p) { return damaged(p, 4 * kMiB + 7); },
       {RangeFrom(4)}},
      {"damaged last byte", [&](const std::string& p) { return damaged(p, kPackageSize - 1); }, {RangeFrom(9)}},
      // Blocks are hashed side by side: the later damage may be found first.
      {"two damaged blocks: the first decides",
       [&](const std::string& p) {
         const std::string once = damaged(p, 8 * kMiB + 3);
         return damaged(once, 2 * kMiB + 1);
       },
       {RangeFrom(2)}},
  };
  Serve();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(Target());
    if (c.local) WriteLocal(c.local(package_));
    const std::size_t before = PackageRanges().size();
    EXPECT_EQ(Fetch(), 0) << logger_->Dump();
    EXPECT_TRUE(Local() == package_);
    const auto ranges = PackageRanges();
    EXPECT_EQ(std::vector<std::string>(ranges.begin() + static_cast<long>(before), ranges.end()), c.ranges);
  }
  EXPECT_EQ(api_.total, static_cast<std::int32_t>(kPackageSize));
}

// The entry point as the installer calls it: the engine's lines land in the
// run's log file as TRACE lines.
TEST_F(DownloadSimpleTaskTest, LogsThroughTheApplicationsLogger) {
  Serve();
  testing_support::ScratchFolder temp;
  testing_support::ScopedEnv tmpdir("TMPDIR", temp.path().c_str());
  logging::FileLogger fileLogger;
  struct LoggingApi : RecordingApi {
    logging::FileLogger* GetLogger() override { return log; }
    logging::FileLogger* log = nullptr;
  } api;
  api.log = &fileLogger;
  ASSERT_EQ(downloader::RunSimpleDownload(Url("/pkg.bin"), Target(), &api, downloader::ExpectedPackage{}), 0);
  EXPECT_TRUE(Local() == package_);
  const std::string log = testing_support::ReadTextFile(fileLogger.logPath());
  EXPECT_NE(
      log.find(" TRACE] DownloadSimpleTask::Start> Start download " + Url("/pkg.bin") + " to " + Target() + ".\r\n"),
      std::string::npos)
      << log;
  EXPECT_NE(log.find(" TRACE] DownloadSimpleTask::OnHashComplete> Hash success.\r\n"), std::string::npos);
}

TEST_F(DownloadSimpleTaskTest, ProgressClimbsBlockByBlockWhenVerifyingAnIntactFile) {
  Serve();
  WriteLocal(package_);
  ASSERT_EQ(Fetch(), 0);
  std::vector<std::int32_t> expected = {0};
  for (std::int64_t block = 1; block <= 10; ++block)
    expected.push_back(static_cast<std::int32_t>(std::min<std::int64_t>(block * kMiB, kPackageSize)));
  EXPECT_EQ(api_.currents, expected);
  EXPECT_EQ(logger_->CountStartingWith("DownloadSimpleTask::OnHashComplete> Hash success."), 1u);
  EXPECT_TRUE(Served("/pkg.bin").empty());
}

// The first verification stops at block 3; the download from there delivers
// block 7 damaged, so a second range starts at block 7 and progress drops
// back to it.
TEST_F(DownloadSimpleTaskTest, RepairsABlockThatArrivedDamagedWithASecondRange) {
  Serve({"/pkg.bin,corrupt-at=" + std::to_string(7 * kMiB + 5) + ",times=1"});
  WriteLocal(package_.substr(0, 3 * kMiB));
  ASSERT_EQ(Fetch(), 0) << logger_->Dump();
  EXPECT_TRUE(Local() == package_);
  EXPECT_EQ(PackageRanges(), (std::vector<std::string>{RangeFrom(3), RangeFrom(7)}));
  EXPECT_TRUE(logger_->Has("DownloadSimpleTask::OnHash> Hash mismatch found for block 7."));
  EXPECT_TRUE(logger_->Has("DownloadSimpleTask::StartHash> Start hash from block 3."));
  const auto& currents = api_.currents;
  const auto drop = std::adjacent_find(currents.begin(), currents.end(), [](auto a, auto b) { return b < a; });
  ASSERT_NE(drop, currents.end());
  EXPECT_EQ(*(drop + 1), 7 * kMiB);
}

// The same with every other block intact on disk and the damage at the end
// of block 7: block 7 is hashed as it arrives, but only once its damaged
// last bytes are there, never while it still holds the intact ones they
// overwrite. The package comes in pieces of 400 KB, 50 ms apart, so that a
// block stays partly written for a while.
TEST_F(DownloadSimpleTaskTest, ABlockThatArrivesDamagedOverIntactBytesIsFetchedAgain) {
  Serve({"/pkg.bin,corrupt-at=" + std::to_string(8 * kMiB - 5) + ",times=1", "/pkg.bin,rate=8000000"});
  std::string local = package_;
  local[3 * kMiB + 9] = static_cast<char>(~local[3 * kMiB + 9]);
  WriteLocal(local);
  ASSERT_EQ(Fetch(), 0) << logger_->Dump();
  EXPECT_TRUE(Local() == package_);
  EXPECT_EQ(PackageRanges(), (std::vector<std::string>{RangeFrom(3), RangeFrom(7)}));
  const std::vector<std::string> verification = {
      "DownloadSimpleTask::StartHash> Start hash from block 0.",
      "DownloadSimpleTask::OnHash> Hash mismatch found for block 3.",
      "DownloadSimpleTask::OnHashComplete> Hash mismatch.",
      "DownloadSimpleTask::StartHash> Start hash from block 3.",
      "DownloadSimpleTask::OnHash> Hash mismatch found for block 7.",
      "DownloadSimpleTask::OnHashComplete> Hash mismatch.",
      "DownloadSimpleTask::StartHash> Start hash from block 7.",
      "DownloadSimpleTask::OnHashComplete> Hash success.",
  };
  std::vector<std::string> seen;
  for (const auto& line : logger_->Lines())
    if (line.starts_with("DownloadSimpleTask::StartHash>") || line.starts_with("DownloadSimpleTask::OnHash"))
      seen.push_back(line);
  EXPECT_EQ(seen, verification);
}

// A block that always arrives damaged (or a meta file that does not match
// the package) is downloaded a few times, then the download fails.
TEST_F(DownloadSimpleTaskTest, GivesUpOnABlockThatNeverArrivesIntact) {
  Serve({"/pkg.bin,corrupt-at=" + std::to_string(8 * kMiB)});
  WriteLocal(package_.substr(0, 8 * kMiB));
  EXPECT_EQ(Fetch(), com::E_FAIL);
  EXPECT_EQ(PackageRanges(), (std::vector<std::string>(3, RangeFrom(8))));
  EXPECT_TRUE(logger_->Has("DownloadSimpleTask::OnHashComplete> Block 8 still damaged after 3 downloads."));
  EXPECT_EQ(std::filesystem::file_size(Target()), kPackageSize);
}

TEST_F(DownloadSimpleTaskTest, HandlesAnEmptyPackageAndRefusesUnusableMetaFiles) {
  AddPackage("empty.bin", 0);
  AddPackage("short.bin", 100, false);
  AddFile("short.bin.meta", "1234567");
  Serve();
  EXPECT_EQ(downloader::RunSimpleDownload(Url("/empty.bin"), local_ / "empty.bin", &api_, logger_.Get(), std::nullopt),
            0);
  EXPECT_EQ(std::filesystem::file_size(local_ / "empty.bin"), 0u);
  EXPECT_TRUE(Served("/empty.bin").empty());

  EXPECT_EQ(Fetch("short.bin"), com::E_FAIL);
  EXPECT_TRUE(logger_->Has("DownloadSimple::OnMetaComplete> CreateDownloadMetaSimple failed."));
  // The meta file's 404 ends the download as not found.
  EXPECT_EQ(Fetch("missing.bin"), downloader::kHttpNotFound);
}

// A server, or anyone on its path, that sends a package of its own with a
// meta file to match, or replays a genuine statement of the publisher's
// for another product, another file, an older release or another meta
// file, or one that has expired: with the publisher's key each is refused
// with its own line and result before the package is requested, and the
// local file is never made. The statement for this very package is
// accepted, also for the installed version itself.
TEST_F(DownloadSimpleTaskTest, ThePublishersStatementDecidesWhetherThePackageIsTrusted) {
  const PublisherSigner publisher, stranger;
  const std::string product = "{B82595A4-F27E-4B48-BD75-5242C88F2C5D}";
  const std::string installed = "3.2.1045";
  const std::string genuineMeta = MetaFileOf(package_);
  const std::string forged = RandomBytes(2 * kMiB + 77, 99);
  const std::string forgedMeta = MetaFileOf(forged);
  // The genuine package's statement for the file NAME; each case changes
  // one thing.
  auto genuine = [&](const std::string& name) {
    return StatementText{
        product, name, "3.10.0", OpensslSha256(genuineMeta), OpensslSha256(package_), "2099-12-31T23:59:59Z"};
  };
  auto with = [&](const std::string& name, auto change) {
    StatementText text = genuine(name);
    change(text);
    return text;
  };
  struct Case {
    std::string name;
    bool genuine;                                 // else the forged package and meta file
    std::optional<std::string> statement;         // what is served as NAME.meta.sig; none: 404
    bool keyed;                                   // the download has the publisher's key
    downloader::HRESULT result;
    std::string line;  // the task's account of it
  };
  const std::string where = "DownloadSimpleTask::OnStatementComplete> ";
  const std::string refused = ": the package is refused.";
  const std::string warning =
      "DownloadSimpleTask::StartMeta> No publisher key: the package is trusted on its transport alone.";
  const std::string badSignature = where + "The package statement's signature does not verify" + refused;
  const Case cases[] = {
      {"current.bin", true, publisher.SignStatement(genuine("current.bin")), true, 0,
       where + "The package statement verifies: current.bin version 3.10.0 of " + product + "."},
      {"reinstall.bin", true,
       publisher.SignStatement(with("reinstall.bin", [&](StatementText& t) { t.version = installed; })), true, 0,
       where + "The package statement verifies: reinstall.bin version 3.2.1045 of " + product + "."},
      {"unsigned.bin", false, std::nullopt, true, com::TRUST_E_NOSIGNATURE,
       where + "No package statement (0x80190194)" + refused},  // its 404
      {"stranger.bin", false,
       stranger.SignStatement(with("stranger.bin",
                                   [&](StatementText& t) {
                                     t.metaSha256 = OpensslSha256(forgedMeta);
                                     t.packageSha256 = OpensslSha256(forged);
                                   })),
       true, com::TRUST_E_BAD_DIGEST, badSignature},
      // Nothing longer than a statement can be is taken in.
      {"oversized.bin", true, publisher.SignStatement(genuine("oversized.bin")) + std::string(1024, '\n'), true,
       com::TRUST_E_NOSIGNATURE, where + "No package statement (0x8007000E)" + refused},
      // A field changed after signing: here a newer version.
      {"tampered.bin", true,
       [&] {
         std::string text = publisher.SignStatement(genuine("tampered.bin"));
         text.replace(text.find("version: 3.10.0"), 15, "version: 3.10.1");
         return text;
       }(),
       true, com::TRUST_E_BAD_DIGEST, badSignature},
      // The signature of the meta file alone, as published before statements.
      {"bare-signature.bin", true, publisher.Sign(genuineMeta), true, com::TRUST_E_SUBJECT_FORM_UNKNOWN,
       where + "The signature file is no package statement" + refused},
      {"other-product.bin", true,
       publisher.SignStatement(
           with("other-product.bin", [](StatementText& t) { t.product = "{0146233C-7BB8-4549-937C-B8A0D5AD1D28}"; })),
       true, com::CERT_E_WRONG_USAGE, where + "The package statement is for another product than " + product + refused},
      // The current package's genuine statement, served for another file.
      {"other-file.bin", true, publisher.SignStatement(genuine("current.bin")), true, com::CERT_E_CN_NO_MATCH,
       where + "The package statement is for another file than other-file.bin" + refused},
      {"expired.bin", true,
       publisher.SignStatement(with("expired.bin", [](StatementText& t) { t.expires = "2020-01-01T00:00:00Z"; })), true,
       com::CERT_E_EXPIRED, where + "The package statement has expired" + refused},
      {"older.bin", true, publisher.SignStatement(with("older.bin", [](StatementText& t) { t.version = "3.2.999"; })),
       true, com::HRESULT_FROM_WIN32(15622),
       where + "The package statement is for a version older than the installed 3.2.1045" + refused},
      // The genuine statement of another release, whose meta file this is not.
      {"other-meta.bin", true,
       publisher.SignStatement(
           with("other-meta.bin", [&](StatementText& t) { t.metaSha256 = OpensslSha256(forgedMeta); })),
       true, com::CRYPT_E_HASH_VALUE, where + "The package statement is for another meta file" + refused},
      // Without a key, as before: whatever the transport brings is installed.
      {"no-key.bin", false, std::nullopt, false, 0, warning},
  };
  for (const Case& c : cases) {
    AddFile(c.name, c.genuine ? package_ : forged);
    AddFile(c.name + ".meta", c.genuine ? genuineMeta : forgedMeta);
    if (c.statement) AddFile(c.name + ".meta.sig", *c.statement);
  }
  Serve();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = local_ / c.name;
    std::optional<downloader::PackageTrust> trust;
    if (c.keyed) trust = downloader::PackageTrust{publisher.key(), {product, c.name, installed}};
    EXPECT_EQ(downloader::RunSimpleDownload(Url("/" + c.name), target, &api_, logger_.Get(), trust), c.result)
        << logger_->Dump();
    EXPECT_TRUE(logger_->Has(c.line)) << logger_->Dump();
    EXPECT_EQ(Served("/" + c.name + ".meta.sig").size(), c.keyed ? 1u : 0u);
    if (c.result == 0) {
      EXPECT_TRUE(testing_support::ReadTextFile(target) == (c.genuine ? package_ : forged));
    } else {
      EXPECT_FALSE(std::filesystem::exists(target));
      EXPECT_TRUE(Served("/" + c.name).empty());
    }
  }
  // The warning belongs to the download without a key alone.
  EXPECT_EQ(logger_->CountStartingWith(warning), 1u);
}

// The largest package bounds what is fetched before a byte is trusted: a
// meta file longer than that package's needs is refused by its announced
// length (nothing of it kept, nothing on disk), and one of that length that
// announces a longer package is refused as unusable.
TEST_F(DownloadSimpleTaskTest, RefusesMetaFilesBeyondTheLargestPackage) {
  // Ten blocks at most, so a meta file of 208 bytes; its last block one
  // byte short of a whole one.
  const net::TransferSettings settings{.maxBodyBytes = 10 * kMiB - 1};
  downloader::DownloadMetaSimple huge;
  huge.total = 10 * kMiB;
  huge.digests.resize(10);
  const auto hugeMeta = downloader::SerializeDownloadMeta(huge);
  AddFile("long.bin.meta", std::string(209, 'm'));
  AddFile("huge.bin.meta", std::string(hugeMeta.begin(), hugeMeta.end()));
  Serve();
  struct Case {
    std::string name;
    downloader::HRESULT result;
    std::string line;
  };
  const Case cases[] = {
      {"long.bin", com::E_OUTOFMEMORY, "HttpToMemTask::OnHttpStatusOK> Buffer::SetSize(209) failed."},
      {"huge.bin", com::E_FAIL, "DownloadSimple::OnMetaComplete> CreateDownloadMetaSimple failed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = local_ / c.name;
    EXPECT_EQ(downloader::RunSimpleDownload(Url("/" + c.name), target, &api_, logger_.Get(), std::nullopt, settings),
              c.result);
    EXPECT_TRUE(logger_->Has(c.line)) << logger_->Dump();
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_TRUE(Served("/" + c.name).empty());
  }
}

// A package that the disk has no room for fails before the file is sized,
// with the disk-full result; the blocks a local file already holds count as
// room.
TEST_F(DownloadSimpleTaskTest, APackageLargerThanTheFreeSpaceFailsBeforeSizing) {
  testing_support::SmallDisk disk(local_ / "disk", 4 * kMiB);
  if (!disk.mounted()) GTEST_SKIP() << "no mount namespace here: a file-size limit does not show free space";
  downloader::DownloadMetaSimple absurd;
  absurd.total = std::int64_t{40} << 30;  // 40 GiB, within the largest package
  absurd.digests.resize(static_cast<std::size_t>(downloader::BlockCount(absurd.total)));
  const auto absurdMeta = downloader::SerializeDownloadMeta(absurd);
  AddFile("absurd.bin.meta", std::string(absurdMeta.begin(), absurdMeta.end()));
  const std::string fits = AddPackage("fits.bin", 3 * kMiB);
  Serve();
  const std::string absurdTarget = disk.folder() + "/absurd.bin";
  EXPECT_EQ(downloader::RunSimpleDownload(Url("/absurd.bin"), absurdTarget, &api_, logger_.Get(), std::nullopt),
            com::HRESULT_FROM_WIN32(112));
  EXPECT_TRUE(logger_->Has("DownloadSimpleTask::PrepareStart> SetEndOfFile failed 112.")) << logger_->Dump();
  EXPECT_EQ(std::filesystem::file_size(absurdTarget), 0u);
  EXPECT_TRUE(Served("/absurd.bin").empty());
  // 3 MiB already there leave 1 MiB free of 4: not enough for a new copy,
  // enough for this one.
  const std::string fitsTarget = disk.folder() + "/fits.bin";
  testing_support::WriteTextFile(fitsTarget, fits);
  EXPECT_EQ(downloader::RunSimpleDownload(Url("/fits.bin"), fitsTarget, &api_, logger_.Get(), std::nullopt), com::S_OK)
      << logger_->Dump();
  EXPECT_TRUE(Served("/fits.bin").empty());
}

// A server that keeps inside every transfer's limits but slower than the
// whole download's bound: the meta file or the package trickling at a
// rate the floor allows. The download is cancelled at the bound, with the
// time-out result.
TEST_F(DownloadSimpleTaskTest, ADownloadThatOutlastsItsTimeBoundEndsWithATimeOut) {
  AddPackage("slowmeta.bin", 100);
  AddPackage("slowpkg.bin", 200);
  Serve({"/slowmeta.bin.meta,rate=2", "/slowpkg.bin,rate=20"});
  // Bounds of 1 s while the meta file is awaited and 3 s for a package of
  // 200 bytes; at 2 and 20 bytes a second either would take ten seconds.
  const net::TransferSettings settings{.lowSpeedLimit = 100, .lowSpeedTime = 30s, .downloadAllowance = 1s};
  for (const std::string name : {"slowmeta.bin", "slowpkg.bin"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(
        downloader::RunSimpleDownload(Url("/" + name), local_ / name, &api_, logger_.Get(), std::nullopt, settings),
        downloader::kDownloadTimedOut);
  }
  EXPECT_EQ(logger_->CountStartingWith("RunSimpleDownload> Download not complete within its time bound"), 2u);
  // Only the second got as far as the package: its bound grew with the size.
  EXPECT_EQ(logger_->CountStartingWith("HttpToFileTask::Start> "), 1u);
}

TEST_F(DownloadSimpleTaskTest, RefusesAFileThatAnotherRunHolds) {
  Serve();
  WriteLocal(package_);
  sys::UniqueFd other(open(Target().c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_EQ(flock(other.Get(), LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(Fetch(), com::MakeHresult(0x80070020));
  EXPECT_TRUE(logger_->Has("DownloadSimpleTask::PrepareStart> CreateFileW failed 32."));
}

// The package URL (a tokenized one, say) is not HTTP while the meta URL is:
// the file task fails inside the step that starts it, and the task, whose
// creator let go of it at once, still completes exactly once.
TEST_F(DownloadSimpleTaskTest, APackageUrlOfAnotherSchemeFailsWhenItsDownloadStarts) {
  Serve();
  auto recorder = Make<DownloadRecorder>();
  ITask* task = downloader::CreateDownloadSimpleTask("ftp://127.0.0.1/pkg.bin", Url("/pkg.bin.meta"), Target(),
                                                     recorder.Get(), logger_.Get());
  task->Start();
  task->Release();
  ASSERT_TRUE(recorder->WaitFor());
  EXPECT_EQ(recorder->result(), downloader::kInternetInvalidUrl);
  EXPECT_EQ(recorder->completions(), 1);
  EXPECT_EQ(std::filesystem::file_size(Target()), kPackageSize);
}

// Cancels the task from its own progress callback when `when` first holds.
class CancellingRecorder : public DownloadRecorder {
 public:
  void OnProgress(std::int64_t current, std::int64_t total) override {
    DownloadRecorder::OnProgress(current, total);
    if (task != nullptr && when && when(current, total)) {
      when = nullptr;
      task->Cancel();
    }
  }
  std::function<bool(std::int64_t, std::int64_t)> when;
  ITask* task = nullptr;
};

TEST_F(DownloadSimpleTaskTest, CancelInEveryStateEndsWithAbortOnce) {
  Serve({"/pkg.bin,rate=2000000", "/slow.bin.meta,rate=20"});
  AddPackage("slow.bin", 1000);
  struct Case {
    const char* name;
    std::string url;
    std::function<bool(std::int64_t, std::int64_t)> when;  // nullptr: once the meta file's headers are in
    bool localIntact;
  };
  const Case cases[] = {
      {"while the meta file downloads", Url("/slow.bin"), nullptr, false},
      {"while hashing", Url("/pkg.bin"), [](std::int64_t current, std::int64_t) { return current >= 2 * kMiB; }, true},
      {"while downloading", Url("/pkg.bin"), [](std::int64_t current, std::int64_t) { return current > kMiB / 2; },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(Target());
    if (c.localIntact) WriteLocal(package_);
    auto recorder = Make<CancellingRecorder>();
    recorder->when = c.when;
    auto task = ComPtr<ITask>::Adopt(
        downloader::CreateDownloadSimpleTask(c.url, c.url + ".meta", Target(), recorder.Get(), logger_.Get()));
    recorder->task = task.Get();
    logger_->onLine = [&](const std::string& line) {
      if (!c.when && line.starts_with("HttpTask::ProcessHeader>")) task->Cancel();
    };
    task->Start();
    ASSERT_TRUE(recorder->WaitFor()) << logger_->Dump();
    logger_->onLine = nullptr;
    task->Cancel();  // after completion: no effect
    EXPECT_EQ(recorder->result(), com::E_ABORT);
    EXPECT_EQ(recorder->completions(), 1);
  }
}

// Cancels from another thread at staggered moments while several lanes hash
// an intact file: one completion, the cancel's or success, and a cancel is
// never taken for a damaged block (no package request).
TEST_F(DownloadSimpleTaskTest, CancelDuringParallelHashingCompletesOnce) {
  const std::string big = AddPackage("big.bin", 40 * kMiB + 3, true, 7);
  Serve();
  testing_support::WriteTextFile(local_ / "big.bin", big);
  int aborted = 0;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    auto recorder = Make<DownloadRecorder>();
    auto task = ComPtr<ITask>::Adopt(downloader::CreateDownloadSimpleTask(
        Url("/big.bin"), Url("/big.bin.meta"), local_ / "big.bin", recorder.Get(), logger_.Get()));
    // Once the meta file is in and hashing has begun. The canceller is
    // joined before the hook changes: its Cancel logs through the hook, and
    // the task may well have completed before it ran.
    std::mutex cancellerLock;
    std::thread canceller;
    logger_->onLine = [&task, &cancellerLock, &canceller, round](const std::string& line) {
      if (!line.starts_with("DownloadSimpleTask::StartHash> Start hash from block 0.")) return;
      std::lock_guard guard(cancellerLock);
      canceller = std::thread([task = ComPtr<ITask>(task.Get()), round] {
        std::this_thread::sleep_for(std::chrono::microseconds(round * round * 25));
        task->Cancel();
      });
    };
    task->Start();
    const bool completed = recorder->WaitFor();
    {
      std::lock_guard guard(cancellerLock);
      if (canceller.joinable()) canceller.join();
    }
    logger_->onLine = nullptr;
    ASSERT_TRUE(completed) << logger_->Dump();
    const auto result = recorder->result();
    EXPECT_TRUE(result == 0 || result == com::E_ABORT) << result;
    aborted += result == com::E_ABORT;
    EXPECT_EQ(recorder->completions(), 1);
  }
  EXPECT_GT(aborted, 0);
  EXPECT_TRUE(Served("/big.bin").empty());
  EXPECT_TRUE(testing_support::ReadTextFile(local_ / "big.bin") == big);
}

// Cancels from another thread at staggered moments while the task verifies,
// downloads and completes: whatever the moment, exactly one completion, with
// the cancel's result or the download's own.
TEST_F(DownloadSimpleTaskTest, CancelRacingEveryStepCompletesOnce) {
  AddPackage("two.bin", 2 * kMiB + 10);
  Serve();
  int aborted = 0;
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    if (round % 2 == 0) std::filesystem::remove(local_ / "two.bin");
    auto recorder = Make<DownloadRecorder>();
    auto task = ComPtr<ITask>::Adopt(downloader::CreateDownloadSimpleTask(
        Url("/two.bin"), Url("/two.bin.meta"), local_ / "two.bin", recorder.Get(), logger_.Get()));
    task->Start();
    std::thread canceller([&task, round] {
      const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(round * 250);
      while (std::chrono::steady_clock::now() < until) {
      }
      task->Cancel();
    });
    canceller.join();
    ASSERT_TRUE(recorder->WaitFor());
    const auto result = recorder->result();
    EXPECT_TRUE(result == 0 || result == com::E_ABORT) << result;
    aborted += result == com::E_ABORT;
    EXPECT_EQ(recorder->completions(), 1);
  }
  // The early rounds cancel within a millisecond of the start, long before a
  // download over HTTP and two hash runs can have ended: those cancels win.
  EXPECT_GT(aborted, 0);
}

}  // namespace
