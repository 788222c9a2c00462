// The product's script object with the test thread as the UI thread: its
// method table and argument rules, the edition's folder, the engine download
// against a real stubserver on loopback, the extract worker, the setup run
// with a real setup program of the test's own, and what destruction leaves.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "analytics/analytics.h"
#include "com/variant.h"
#include "com/win32_error.h"
#include "downloader/package_fixture.h"
#include "env/environment_facts.h"
#include "installer/installer_workers_fixture.h"
#include "pagecodes/final_status.h"
#include "product/edition_folder.h"
#include "product/installed_version.h"
#include "product/internet_check_connection.h"
#include "product/map_download_result.h"
#include "product/product_object.h"
#include "product/run_guid.h"
#include "product/setup_run.h"
#include "rootside/root_setup.h"
#include "rootside/sha256_digest.h"
#include "support/page_code_printer.h"
#include "support/random_bytes.h"
#include "support/refusing_port.h"
#include "support/run_command.h"
#include "support/small_disk.h"
#include "support/stub_server_process.h"
#include "zip/zip_builder.h"

namespace product_tests {
namespace {

using namespace com;
using namespace std::chrono_literals;
using engine_testing::kMiB;
using engine_testing::MetaFileOf;
using pagecodes::DownloadResult;
using pagecodes::FinalStatus;
using testing_support::RandomBytes;
using testing_support::ReadTextFile;
using testing_support::RefusingPort;
using testing_support::ScopedEnv;
using testing_support::ScratchFolder;
using testing_support::SmallDisk;
using testing_support::StubServerOnDemand;
using testing_support::StubServerProcess;
using testing_support::WriteTextFile;
using testing_support::ZipBuilder;
using testing_support::ZipTestEntry;

constexpr DISPID kDownloadId = 3;
constexpr DISPID kExtractId = 4;
constexpr DISPID kInstallId = 5;
constexpr DISPID kSetWindowTransparentId = 16;
constexpr DISPID kStartRegAppsId = 17;
constexpr DISPID kAskQuestionId = 18;
constexpr DISPID kOpenInstalledProductId = 19;

// The process's own mount namespace, entered before any thread exists (so
// that every thread shares it), where a test may mount a small disk that the
// download engine's threads see too.
const bool kOwnMountNamespace =
    unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;

std::string ModeOf(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return "missing";
  char text[8];
  std::snprintf(text, sizeof text, "%03o", info.st_mode & 07777);
  return text;
}

class ProductObjectTest : public testing_support::ScriptWorkersTest<ProductObject, kDownloadId, kInstallId> {
 protected:
  ProductObjectTest() : cache_("XDG_CACHE_HOME", (scratch_ / "cache").c_str()) {}

  std::string Cache() const { return scratch_ / "cache"; }
  // The DISPID that GetIDsOfNames gives the name, DISPID_UNKNOWN when none.
  DISPID DispIdOf(const char16_t* name) {
    LPOLESTR names[] = {const_cast<OLECHAR*>(name)};
    DISPID id = 0;
    const HRESULT hr = External().GetIDsOfNames(IID_NULL, names, 1, 0, &id);
    return hr == S_OK ? id : DISPID_UNKNOWN;
  }
  std::string Property(const std::string& name) { return context_->GetProperty(name); }

  // window.external.extract(callback).
  HRESULT Extract() {
    Variant argument(Callback());
    DISPPARAMS params{&argument, nullptr, 1, 0};
    return External().Invoke(kExtractId, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
  }

  // A served package with its meta file; returns its bytes.
  std::string Serve(const std::string& name, std::size_t size, unsigned seed = 1) {
    std::filesystem::create_directories(served_);
    std::string bytes = RandomBytes(size, seed);
    WriteTextFile(served_ + "/" + name, bytes);
    WriteTextFile(served_ + "/" + name + ".meta", MetaFileOf(bytes));
    return bytes;
  }
  StubServerProcess& Server(std::vector<std::string> faults = {}) {
    std::filesystem::create_directories(served_);
    return server_.Get(std::move(faults));
  }
  std::vector<testing_support::ServedRequest> Requests(const std::string& target) {
    std::vector<testing_support::ServedRequest> matching;
    for (auto& request : Server().ServedRequests())
      if (request.target == target) matching.push_back(request);
    return matching;
  }

  ScopedEnv cache_;
  std::string served_ = scratch_ / "served";
  StubServerOnDemand server_{served_};
};

// --- The method table and the own methods' argument rules ---------------

// The contract's seventeen, then this build's two extensions.
TEST_F(ProductObjectTest, TheTableHasTheProductsSeventeenMethodsInOrderThenItsExtensions) {
  const scriptable::ScriptableObject::MethodEntry* table = nullptr;
  ASSERT_EQ(External().GetMethodTable(&table), 19u);
  const std::vector<std::u16string> expected = {u"setWindowSize",
                                                u"closeWindow",
                                                u"download",
                                                u"extract",
                                                u"install",
                                                u"getProperty",
                                                u"setChannel",
                                                u"setInstallStatus",
                                                u"startInstallProgram",
                                                u"hideWindow",
                                                u"dragWindow",
                                                u"messageBox",
                                                u"disableCloseWindow",
                                                u"openPage",
                                                u"manageShortcut",
                                                u"setWindowTransparent",
                                                u"startRegApps",
                                                u"askQuestion",
                                                u"openInstalledProduct"};
  for (std::size_t k = 0; k < expected.size(); ++k) {
    EXPECT_EQ(std::u16string(table[k].name), expected[k]) << k;
    EXPECT_EQ(DispIdOf(expected[k].c_str()), static_cast<DISPID>(k + 1));
  }
  // The installer's own three are not the product's.
  for (const char16_t* name : {u"restoreWindow", u"retryMessageBox", u"isInternetConnected"}) {
    EXPECT_EQ(DispIdOf(name), DISPID_UNKNOWN);
  }
}

TEST_F(ProductObjectTest, TheOwnMethodsCheckTheirCallBeforeTheyDoAnything) {
  struct Case {
    std::string label;
    DISPID method;
    WORD flags;
    std::vector<Variant> arguments;  // script order
    bool named;
    HRESULT expected;
  };
  Variant function(Callback());
  const auto text = [] { return Variant::FromUtf8("x"); };
  std::vector<Case> cases;
  cases.push_back({"extract as a property", kExtractId, DISPATCH_PROPERTYGET, {}, false, DISP_E_MEMBERNOTFOUND});
  cases.push_back({"extract as method and property",
                   kExtractId,
                   DISPATCH_METHOD | DISPATCH_PROPERTYGET,
                   {},
                   false,
                   DISP_E_MEMBERNOTFOUND});
  cases.push_back({"extract without its function", kExtractId, DISPATCH_METHOD, {}, false, DISP_E_BADPARAMCOUNT});
  cases.push_back({"extract with a string", kExtractId, DISPATCH_METHOD, {}, false, DISP_E_TYPEMISMATCH});
  cases.back().arguments.push_back(text());
  cases.push_back({"extract with a named argument", kExtractId, DISPATCH_METHOD, {}, true, DISP_E_BADPARAMCOUNT});
  cases.back().arguments.push_back(Variant(Callback()));
  cases.push_back({"extract with two", kExtractId, DISPATCH_METHOD, {}, false, DISP_E_BADPARAMCOUNT});
  cases.back().arguments.push_back(Variant(Callback()));
  cases.back().arguments.push_back(Variant(Callback()));
  cases.push_back({"setWindowTransparent as a property",
                   kSetWindowTransparentId,
                   DISPATCH_PROPERTYGET,
                   {},
                   false,
                   DISP_E_MEMBERNOTFOUND});
  cases.push_back(
      {"setWindowTransparent with one", kSetWindowTransparentId, DISPATCH_METHOD, {}, false, DISP_E_BADPARAMCOUNT});
  cases.back().arguments.push_back(text());
  cases.push_back(
      {"startRegApps as a property", kStartRegAppsId, DISPATCH_PROPERTYGET, {}, false, DISP_E_MEMBERNOTFOUND});
  cases.push_back({"startRegApps with one", kStartRegAppsId, DISPATCH_METHOD, {}, false, DISP_E_BADPARAMCOUNT});
  cases.back().arguments.push_back(text());
  // A call whose answer is taken comes as method and property at once.
  cases.push_back({"askQuestion with three", kAskQuestionId, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, false,
                   DISP_E_BADPARAMCOUNT});
  for (int k = 0; k < 3; ++k) cases.back().arguments.push_back(text());
  cases.push_back(
      {"askQuestion with a function for a label", kAskQuestionId, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, false,
       DISP_E_TYPEMISMATCH});
  for (int k = 0; k < 3; ++k) cases.back().arguments.push_back(text());
  cases.back().arguments.push_back(Variant(Callback()));
  cases.push_back(
      {"askQuestion as a property", kAskQuestionId, DISPATCH_PROPERTYGET, {}, false, DISP_E_MEMBERNOTFOUND});
  cases.push_back(
      {"openInstalledProduct with one", kOpenInstalledProductId, DISPATCH_METHOD, {}, false, DISP_E_BADPARAMCOUNT});
  cases.back().arguments.push_back(text());
  for (Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<VARIANT> reversed(c.arguments.rbegin(), c.arguments.rend());
    DISPID namedId = DISPID_PROPERTYPUT;
    DISPPARAMS params{reversed.data(), c.named ? &namedId : nullptr, static_cast<UINT>(reversed.size()),
                      c.named ? 1u : 0u};
    EXPECT_EQ(External().Invoke(c.method, IID_NULL, 0, c.flags, &params, nullptr, nullptr, nullptr), c.expected);
  }
  // Nothing was logged, started or called.
  External().WaitForWorkers();
  EXPECT_TRUE(LogLines("QKExtractPackage").empty());
  EXPECT_TRUE(LogLines("ExtractThreadFunc").empty());
  EXPECT_TRUE(LogLines("QKSetWindowTransparent").empty());
  EXPECT_TRUE(LogLines("QKStartRegApps").empty());
  EXPECT_TRUE(LogLines("QKAskQuestion").empty());
  EXPECT_TRUE(LogLines("QKOpenInstalledProduct").empty());
  EXPECT_EQ(callback_->invokeCount(), 0);
}

// --- Construction ---------------------------------------------------------

TEST_F(ProductObjectTest, ConstructionSetsTheFactsTheEditionAndTheRunsGuid) {
  struct Case {
    std::string productId, folder;
    bool pro;
  };
  // The Pro edition is the build's own product id and folder (the tree's
  // defaults: OXR and OstrelPro3).
  const Case cases[] = {{product::kProProductId, product::kProFolderName, true},
                        {"oxr", "Ostrel3", false},
                        {"OXR ", "Ostrel3", false},
                        {"", "Ostrel3", false},
                        {"ABC", "Ostrel3", false}};
  std::vector<std::string> guids;
  for (const Case& c : cases) {
    SCOPED_TRACE("product id \"" + c.productId + "\"");
    app::AppContext context(c.productId, "1.0");
    auto* object = new ProductObject(&context, nullptr, log_.get());
    EXPECT_EQ(object->IsPro(), c.pro);
    EXPECT_EQ(object->FolderName(), c.folder);
    EXPECT_EQ(object->EditionFolder(), Cache() + "/" + c.folder + "/");
    EXPECT_EQ(ModeOf(Cache() + "/" + c.folder), "700");
    EXPECT_EQ(context.GetProperty("osVersion"), env::GetOsVersionString());
    EXPECT_EQ(context.GetProperty("arch"), env::GetArchitecture());
    EXPECT_EQ(context.GetProperty("extractProgress"), "0");
    EXPECT_EQ(context.GetProperty("downloadTotal"), "1");
    EXPECT_EQ(context.GetProperty("downloadCurrent"), "0");
    EXPECT_EQ(context.GetProperty("installProgress"), "0");
    EXPECT_EQ(context.GetProperty("failureReason"), "");
    const std::string& guid = object->RunGuid();
    EXPECT_EQ(guid.size(), 36u);
    EXPECT_EQ(guid.find_first_not_of("0123456789abcdef-"), std::string::npos) << guid;
    guids.push_back(guid);
    object->Release();
  }
  std::sort(guids.begin(), guids.end());
  EXPECT_EQ(std::unique(guids.begin(), guids.end()), guids.end());
  // The cache folder that was missing is made private too.
  EXPECT_EQ(ModeOf(Cache()), "700");
}

TEST(RunGuid, ALowerCaseGuidOrTheFixedOneWhenNoneCouldBeMade) {
  struct Case {
    std::string made, expected;
  };
  const Case cases[] = {
      {"0A1B2C3D-4E5F-4A6B-8C7D-8E9FA0B1C2D3", "0a1b2c3d-4e5f-4a6b-8c7d-8e9fa0b1c2d3"},
      {"XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", "AF31E8CC-78BE-4C7A-A26A-7E33E4CA89CA"},
      {"", "AF31E8CC-78BE-4C7A-A26A-7E33E4CA89CA"},
  };
  for (const Case& c : cases) EXPECT_EQ(product::RunGuidFrom(c.made), c.expected) << c.made;
}

// --- The edition's folder ---------------------------------------------------

// A folder in the edition's place that is not the user's own private one is
// never used: the member stays empty and a download fails at once, without
// a request and without writing anywhere.
TEST_F(ProductObjectTest, APlantedEditionFolderIsNeverUsed) {
  ASSERT_EQ(geteuid(), 0u) << "someone else's folder is planted by chown, which takes root";
  const std::string folder = Cache() + "/Ostrel3";
  const std::string elsewhere = scratch_ / "elsewhere";
  struct Case {
    std::string label;
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"a link to a folder of ours", [&] { std::filesystem::create_directory_symlink(elsewhere, folder); }},
      {"someone else's folder",
       [&] {
         mkdir(folder.c_str(), 0700);
         chown(folder.c_str(), 65534, 65534);
       }},
      {"a folder others may enter", [&] { mkdir(folder.c_str(), 0700), chmod(folder.c_str(), 0711); }},
      {"a folder the group may read", [&] { mkdir(folder.c_str(), 0700), chmod(folder.c_str(), 0740); }},
      {"a file", [&] { WriteTextFile(folder, "x"); }},
  };
  Serve("product.bin", 1000);
  StubServerProcess& server = Server();
  std::filesystem::create_directories(Cache());
  chmod(Cache().c_str(), 0700);
  std::filesystem::create_directories(elsewhere);
  chmod(elsewhere.c_str(), 0700);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove_all(folder);
    c.plant();
    const std::string modeBefore = ModeOf(folder);
    calls_.clear();
    auto* object = new ProductObject(context_.get(), nullptr, log_.get());
    EXPECT_EQ(object->EditionFolder(), "");
    EXPECT_EQ(product::CreateTempSubfolder("Ostrel3"), "");

    Variant arguments[2] = {Variant(Callback()), Variant::FromUtf8(server.Url("/product.bin"))};
    DISPPARAMS params{arguments, nullptr, 2, 0};
    ASSERT_EQ(object->Invoke(kDownloadId, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr), S_OK);
    const auto call = WaitForCallback();
    ASSERT_TRUE(call);
    EXPECT_EQ(call->code, 1);
    EXPECT_EQ(object->PackagePath(), "");
    object->WaitForWorkers();
    context_->status = FinalStatus::kCompleted;  // a completed run would remove the edition's folder: not this one
    object->Release();
    EXPECT_EQ(ModeOf(folder), modeBefore);
  }
  EXPECT_TRUE(server.ServedRequests().empty());
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
  EXPECT_EQ(LogLines("ERROR] Download: there is no private folder Ostrel3 in the user's cache folder").size(),
            std::size(cases));
  EXPECT_TRUE(LogLines("TransferDownloadError").empty());
}

TEST_F(ProductObjectTest, TheEditionFolderGoesAfterACompletedRunOnlyWithEverythingInIt) {
  struct Case {
    FinalStatus status;
    bool kept;
  };
  for (const Case& c : {Case{FinalStatus::kCompleted, false}, Case{FinalStatus::kError, true},
                        Case{FinalStatus::kCancelled, true}, Case{FinalStatus::kEnvironmentNotMet, true}}) {
    SCOPED_TRACE("status " + std::to_string(PageCode(c.status)));
    app::AppContext context("product", "1.0");
    auto* object = new ProductObject(&context, nullptr, log_.get());
    const std::string folder = object->EditionFolder();
    ASSERT_FALSE(folder.empty());
    std::filesystem::create_directories(folder + "partial/deeper");
    WriteTextFile(folder + "product.bin", "part of a package");
    WriteTextFile(folder + "partial/deeper/x", "x");
    // A link inside goes as a link; what it points at stays.
    WriteTextFile(scratch_ / "outside", "outside");
    std::filesystem::create_symlink(scratch_ / "outside", folder + "link");
    context.status = c.status;
    object->Release();
    EXPECT_EQ(std::filesystem::exists(folder + "product.bin"), c.kept);
    EXPECT_EQ(std::filesystem::exists(folder), c.kept);
    EXPECT_EQ(ReadTextFile(scratch_ / "outside"), "outside");
    std::filesystem::remove_all(folder);
  }
}

// --- Download ---------------------------------------------------------------

TEST(MapDownloadResult, EachRowOfTheTableWithARealConnectionCheckAndARealDisk) {
  ScratchFolder served;
  StubServerOnDemand servers(served.path());
  const std::string reachable = servers.Get().Url("/p.bin");
  RefusingPort refusing;
  const std::string unreachable = refusing.Url("/p.bin");
  ScratchFolder scratch;
  const std::string roomy = scratch.path();
  SmallDisk disk(scratch / "full", 64 * 1024);
  ASSERT_TRUE(disk.mounted()) << "a full disk needs a tmpfs of its own (a mount namespace)";
  WriteTextFile(disk.folder() + "/filler", std::string(80 * 1024, 'x'));
  const std::string full = disk.folder();

  struct Case {
    std::string label;
    HRESULT hr;
    std::string url, folder;
    DownloadResult expected;
  };
  constexpr DownloadResult kFailureWhileOnline = DownloadResult::kFailureWhileOnline;
  constexpr DownloadResult kNotFound = DownloadResult::kNotFound;
  constexpr DownloadResult kDiskFull = DownloadResult::kDiskFull;
  constexpr DownloadResult kFailureOrTimeout = DownloadResult::kDownloadFailureOrTimeout;
  constexpr DownloadResult kNoInternet = DownloadResult::kNoInternet;
  const Case cases[] = {
      {"success", S_OK, unreachable, full, DownloadResult::kSuccess},
      {"aborted", E_ABORT, reachable, roomy, DownloadResult::kAborted},
      {"resource not found", INET_E_RESOURCE_NOT_FOUND, reachable, roomy, kNotFound},
      {"object not found", INET_E_OBJECT_NOT_FOUND, unreachable, roomy, kNotFound},
      {"download failure, disk full, no check", INET_E_DOWNLOAD_FAILURE, unreachable, full, kDiskFull},
      {"download failure, reachable", INET_E_DOWNLOAD_FAILURE, reachable, roomy, kFailureOrTimeout},
      {"download failure, unreachable", INET_E_DOWNLOAD_FAILURE, unreachable, roomy, kNoInternet},
      {"download failure, folder unknown", INET_E_DOWNLOAD_FAILURE, reachable, "", kFailureOrTimeout},
      {"disk full", HRESULT_FROM_WIN32(ERROR_DISK_FULL), unreachable, roomy, kDiskFull},
      {"time-out", INET_E_CONNECTION_TIMEOUT, unreachable, roomy, kFailureOrTimeout},
      {"other, reachable", HRESULT_FROM_WIN32(12029), reachable, full, kFailureWhileOnline},
      {"other, unreachable", E_FAIL, unreachable, roomy, kNoInternet},
      // The check is a TCP connection only: no TLS handshake with a server
      // that speaks plain HTTP on that port.
      {"other, reachable by an https URL", E_FAIL, "https://127.0.0.1:" + std::to_string(servers.Get().port()) + "/p",
       roomy, kFailureWhileOnline},
      {"other, a scheme without a connection", E_FAIL, "file:///etc/hostname", roomy, kNoInternet},
      // A statement that arrived and was refused is no network problem,
      // whatever a check would find; one that never came may be.
      {"a statement of another product", CERT_E_WRONG_USAGE, unreachable, roomy, kFailureWhileOnline},
      {"a statement whose signature does not verify", TRUST_E_BAD_DIGEST, unreachable, roomy, kFailureWhileOnline},
      {"an older version than the installed one", HRESULT_FROM_WIN32(ERROR_INSTALL_PACKAGE_DOWNGRADE), unreachable,
       roomy, kFailureWhileOnline},
      {"no statement, unreachable", TRUST_E_NOSIGNATURE, unreachable, roomy, kNoInternet},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(product::MapDownloadResult(c.hr, c.url, c.folder), c.expected) << c.label;
    EXPECT_EQ(product::IsRetriedDownloadResult(c.expected),
              c.expected == kFailureWhileOnline || c.expected == kFailureOrTimeout || c.expected == kNoInternet);
  }
  // The connection checks sent nothing.
  EXPECT_TRUE(servers.Get().ServedRequests().empty());
}

TEST_F(ProductObjectTest, ThePackageArrivesVerifiedInTheEditionFolder) {
  const std::string package = Serve("product-setup.bin", 2 * kMiB + 4321, 3);
  ASSERT_EQ(Download(Server().Url("/product-setup.bin")), S_OK);
  const auto call = WaitForCallback();
  ASSERT_TRUE(call);
  EXPECT_EQ(call->code, 0);
  EXPECT_EQ(call->thread, std::this_thread::get_id());
  EXPECT_EQ(External().PackagePath(), External().EditionFolder() + "product-setup.bin");
  EXPECT_TRUE(ReadTextFile(External().PackagePath()) == package);
  // What the root side will check its copy against: the verified file's
  // SHA-256, as sha256sum computes it.
  const auto digest = External().PackageSha256();
  ASSERT_TRUE(digest);
  EXPECT_EQ(rootside::FormatSha256(*digest) + "  " + External().PackagePath() + "\n",
            testing_support::RunCommand("sha256sum '" + External().PackagePath() + "'").output);
  EXPECT_EQ(Property("downloadTotal"), std::to_string(package.size()));
  EXPECT_EQ(Property("downloadCurrent"), std::to_string(package.size()));
  EXPECT_EQ(context_->wrapperError, 0);
  External().WaitForWorkers();
  EXPECT_EQ(LogMessages("TransferDownloadError"), std::vector<std::string>{"TransferDownloadError HRESULT: 0"});
  EXPECT_EQ(Requests("/product-setup.bin.meta").size(), 1u);
  EXPECT_EQ(Requests("/product-setup.bin").size(), 1u);
}

// Results 1 and 5 are tried ten times, each failure followed by a pause of
// one second; the server's log counts the attempts, the object its pauses.
TEST_F(ProductObjectTest, FailuresWorthRetryingAreTriedTenTimes) {
  const std::vector<std::chrono::milliseconds> tenPauses(10, 1000ms);
  Serve("busy.bin", 1000);
  StubServerProcess& server = Server({"/busy.bin.meta,status=503"});
  ASSERT_EQ(Download(server.Url("/busy.bin")), S_OK);
  auto call = WaitForCallback(120s);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->code, 1);
  EXPECT_EQ(context_->wrapperError, 1);
  EXPECT_EQ(context_->msiError, 1);
  EXPECT_EQ(Requests("/busy.bin.meta").size(), 10u);
  EXPECT_TRUE(Requests("/busy.bin").empty());
  EXPECT_EQ(Property("failureReason"), "") << "a 503 says no more than its code";
  // The page hears of the end once the last pause is over.
  EXPECT_EQ(External().Pauses(), tenPauses);

  // Nobody there: every attempt's check fails too.
  calls_.clear();
  RefusingPort port;
  ASSERT_EQ(Download(port.Url("/product.bin")), S_OK);
  call = WaitForCallback(120s);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->code, 5);
  EXPECT_EQ(context_->msiError, 5);
  External().WaitForWorkers();
  const auto pauses = External().Pauses();
  ASSERT_EQ(pauses.size(), 20u);
  EXPECT_EQ(std::vector<std::chrono::milliseconds>(pauses.begin() + 10, pauses.end()), tenPauses);
  EXPECT_EQ(LogLines("TransferDownloadError").size(), 20u);
  EXPECT_EQ(LogLines("ERROR] Download fail, download path : " + External().EditionFolder() + "product.bin").size(), 1u);
  EXPECT_EQ(Property("failureReason"), "noNetwork") << "nothing of the package came";
}

// The codes stay the contract's (a 404 is 1, tried ten times, as any
// failure while online; a server gone halfway is 5, as no network is);
// "failureReason" tells the page what they cannot.
TEST_F(ProductObjectTest, TheFailureReasonTellsApartWhatOneCodeCovers) {
  Serve("gone-halfway.bin", 4 * kMiB, 6);
  StubServerProcess& server = Server({"/gone-halfway.bin,rate=1000000"});
  // The page's code and the error pair's, then the reason, once the page
  // has been called back.
  const auto ended = [&](std::int32_t code, const char* reason) {
    const auto call = WaitForCallback(120s);
    ASSERT_TRUE(call);
    EXPECT_EQ(call->code, code);
    EXPECT_EQ(context_->msiError, code);
    EXPECT_EQ(Property("failureReason"), reason);
    calls_.clear();
  };
  ASSERT_EQ(Download(server.Url("/not-there.bin")), S_OK);
  ended(1, "notFound");
  EXPECT_EQ(Requests("/not-there.bin.meta").size(), 10u) << "a 404 keeps its attempts";

  // The server goes away with part of the package on the disk.
  testing_support::FolderWriteWatch watch(External().EditionFolder());
  ASSERT_EQ(Download(server.Url("/gone-halfway.bin")), S_OK);
  ASSERT_TRUE(watch.WaitForData(60s, kMiB));
  server.Stop();
  ended(5, "serverLost");
  EXPECT_GT(std::filesystem::file_size(External().EditionFolder() + "gone-halfway.bin"), 0u) << "kept for the next run";
}

TEST_F(ProductObjectTest, AFullDiskIsThreeAfterOneAttempt) {
  // Mounted in the process's own namespace (not the test thread's alone):
  // the engine's threads, which earlier tests may have started, write the file.
  ASSERT_TRUE(kOwnMountNamespace) << "a full disk needs a tmpfs in a mount namespace of the test's own";
  Serve("big.bin", 2 * kMiB, 4);
  StubServerProcess& server = Server();
  std::filesystem::create_directories(Cache());
  ASSERT_EQ(mount("tmpfs", Cache().c_str(), "tmpfs", 0, "size=524288,mode=0700"), 0);
  ASSERT_EQ(External().EditionFolder(), Cache() + "/Ostrel3/");
  ASSERT_EQ(Download(server.Url("/big.bin")), S_OK);
  const auto call = WaitForCallback();
  ASSERT_TRUE(call);
  EXPECT_EQ(call->code, 3);
  EXPECT_EQ(context_->msiError, 3);
  External().WaitForWorkers();
  EXPECT_EQ(LogMessages("TransferDownloadError"), std::vector<std::string>{"TransferDownloadError HRESULT: 80070070"});
  // One attempt: the engine finds the disk full before or while it writes.
  EXPECT_EQ(Requests("/big.bin.meta").size(), 1u);
  EXPECT_LE(Requests("/big.bin").size(), 1u);
  external_->Release();
  external_ = nullptr;
  EXPECT_EQ(umount2(Cache().c_str(), MNT_DETACH), 0);
}

// Tear-down during a transfer aborts it (6, not tried again) and keeps what
// arrived; a second object, in a later run, verifies those blocks and asks
// only for the rest, from a block boundary, in one range.
TEST_F(ProductObjectTest, AnAbortedDownloadResumesInTheNextRunFromItsVerifiedBlocks) {
  const std::string package = Serve("product.bin", 6 * kMiB + 100, 5);
  StubServerProcess& server = Server({"/product.bin,rate=2000000,times=1"});
  testing_support::FolderWriteWatch watch(External().EditionFolder());
  ASSERT_EQ(Download(server.Url("/product.bin")), S_OK);
  const std::string path = External().EditionFolder() + "product.bin";
  ASSERT_TRUE(watch.WaitForData(60s, 2 * kMiB + 1));

  // The owner's order: leave the apartment, then stop and wait.
  CoUninitialize();
  External().WaitForWorkers();
  EXPECT_EQ(LogMessages("TransferDownloadError"), std::vector<std::string>{"TransferDownloadError HRESULT: 80004004"});
  EXPECT_EQ(LogMessages("Download fail"),
            std::vector<std::string>{"Download fail, download path : " + path + ", download result : 6"});
  EXPECT_EQ(callback_->invokeCount(), 0);
  context_->status = FinalStatus::kCancelled;
  external_->Release();
  external_ = nullptr;
  ASSERT_TRUE(std::filesystem::exists(path));
  const auto first = server.WaitForServedRequests(2);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[1].end, "aborted");

  // The next run.
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  calls_.clear();
  ASSERT_EQ(Download(server.Url("/product.bin")), S_OK);
  const auto call = WaitForCallback();
  ASSERT_TRUE(call);
  EXPECT_EQ(call->code, 0);
  EXPECT_TRUE(ReadTextFile(path) == package);
  const auto packageRequests = Requests("/product.bin");
  ASSERT_EQ(packageRequests.size(), 2u);
  const std::string& range = packageRequests[1].range;
  ASSERT_EQ(range.rfind("bytes=", 0), 0u) << range;
  const long long start = std::stoll(range.substr(6));
  EXPECT_GE(start, 2 * kMiB) << range;
  EXPECT_EQ(start % kMiB, 0) << range;
  EXPECT_EQ(range, "bytes=" + std::to_string(start) + "-" + std::to_string(package.size() - 1));
}

// --- Extract ----------------------------------------------------------------

struct ExtractCase {
  std::string label;
  std::string archive;  // empty: no package file at all
  std::int32_t result, wrapperError, msiError;
  std::vector<std::string> progress;
  std::vector<std::string> present, absent;  // below the unzip folder
};

TEST_F(ProductObjectTest, TheExtractTable) {
  ZipBuilder fifteen;
  for (int k = 0; k < 14; ++k) fifteen.Add({"data/file" + std::to_string(k) + ".txt", "entry " + std::to_string(k)});
  fifteen.Add({"setup.exe", "#!/bin/sh\n"});
  ZipBuilder damaged;
  for (int k = 0; k < 5; ++k) {
    ZipTestEntry entry{"f" + std::to_string(k), RandomBytes(3000, 10 + k), true};
    entry.damageCrc = k == 2;
    damaged.Add(entry);
  }
  const std::vector<ExtractCase> cases = {
      {"fifteen entries",
       fifteen.Build(),
       0,
       0,
       0,
       {"0", "7", "13", "20", "27", "33", "40", "47", "53", "60", "67", "73", "80", "87", "93", "100"},
       {"setup.exe", "data/file13.txt"},
       {}},
      {"a CRC mismatch in the third of five",
       damaged.Build(),
       1,
       4,
       0,
       {"0", "20", "40", "100"},
       {"f0", "f1"},
       {"f2", "f3"}},
      {"setup only in bin",
       ZipBuilder().Add({"bin/setup.exe", "x"}).Add({"readme", "y"}).Build(),
       0,
       0,
       0,
       {"0", "50", "100"},
       {"bin/setup.exe"},
       {}},
      {"no setup",
       ZipBuilder().Add({"bin/install.sh", "x"}).Add({"setup.sh", "y"}).Build(),
       3,
       5,
       0,
       {"0", "50", "100"},
       {"setup.sh", "bin/install.sh"},
       {}},
      {"an empty archive", ZipBuilder().Build(), 3, 5, 0, {"0"}, {}, {}},
      {"not an archive", RandomBytes(5000, 7), 1, 4, 0, {}, {}, {}},
      {"a missing package", "", 1, 4, 0, {}, {}, {}},
  };
  for (const ExtractCase& c : cases) {
    SCOPED_TRACE(c.label);
    calls_.clear();
    context_->wrapperError = context_->msiError = 9;
    auto* object = new ProductObject(context_.get(), nullptr, log_.get());
    const std::string package = object->EditionFolder() + "package.zip";
    std::filesystem::remove(package);
    if (!c.archive.empty()) WriteTextFile(package, c.archive);
    object->SetPackagePath(package);
    Variant argument(Callback());
    DISPPARAMS params{&argument, nullptr, 1, 0};
    ASSERT_EQ(object->Invoke(kExtractId, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr), S_OK);
    const auto call = WaitForCallback();
    ASSERT_TRUE(call);
    EXPECT_EQ(call->code, c.result);
    EXPECT_EQ(call->thread, std::this_thread::get_id());
    const bool failed = c.result != 0;
    EXPECT_EQ(context_->wrapperError, failed ? c.wrapperError : 9);
    EXPECT_EQ(context_->msiError, failed ? c.msiError : 9);
    EXPECT_EQ(object->Progress(), c.progress);
    for (const auto& name : c.present) EXPECT_TRUE(std::filesystem::exists(object->WorkFolder() + name)) << name;
    for (const auto& name : c.absent) EXPECT_FALSE(std::filesystem::exists(object->WorkFolder() + name)) << name;
    object->WaitForWorkers();
    object->Release();
  }
  EXPECT_EQ(LogMessages("QKExtractPackage").size(), cases.size());
  EXPECT_EQ(LogMessages("ExtractThreadFunc").size(), cases.size());
  EXPECT_EQ(LogMessages("Extract result 3.").size(), 2u);
  EXPECT_EQ(LogLines("Can not find setup.exe, unzip path : ").size(), 2u);
  EXPECT_EQ(LogLines("Unzip failed, package_path: ").size(), 3u);
}

// A full disk is 2 with (4, 112); the error is never reset, so a later
// failure that records none of its own (a missing package) reports it again.
TEST_F(ProductObjectTest, AFullDiskIsTwoAndItsErrorOutlivesTheExtraction) {
  SmallDisk disk(scratch_ / "disk", 256 * 1024);
  ASSERT_TRUE(disk.usable());
  External(disk.folder());
  ASSERT_EQ(External().WorkFolder().rfind(disk.folder(), 0), 0u);
  const std::string package = External().EditionFolder() + "package.zip";
  WriteTextFile(package, ZipBuilder().Add({"setup.exe", "x"}).Add({"big.bin", RandomBytes(600 * 1024, 8)}).Build());
  External().SetPackagePath(package);
  ASSERT_EQ(Extract(), S_OK);
  auto call = WaitForCallback();
  ASSERT_TRUE(call);
  EXPECT_EQ(call->code, 2);
  EXPECT_EQ(context_->wrapperError, 4);
  EXPECT_EQ(context_->msiError, 112);
  EXPECT_EQ(External().Progress().back(), "100");

  calls_.clear();
  context_->wrapperError = context_->msiError = 0;
  External().SetPackagePath(External().EditionFolder() + "missing.zip");
  ASSERT_EQ(Extract(), S_OK);
  call = WaitForCallback();
  ASSERT_TRUE(call);
  EXPECT_EQ(call->code, 2);
  EXPECT_EQ(context_->wrapperError, 4);
  EXPECT_EQ(context_->msiError, 112);
}

// A page that extracts again from the function of an extraction that has
// ended: that start is taken, and while it unpacks into the one unzip
// folder every other start is refused, also once the first's worker has
// gone.
TEST_F(ProductObjectTest, AnExtractionStartedFromTheFunctionRunsAlone) {
  const std::string package = External().EditionFolder() + "package.zip";
  WriteTextFile(package, ZipBuilder().Add({"setup.exe", "x"}).Add({"readme", "y"}).Build());
  External().SetPackagePath(package);
  // Let go on every way out of the test, before the fixture waits for the workers.
  struct LetGo {
    ProductObject& object;
    ~LetGo() { object.HoldProgress(false); }
  } letGo{External()};
  std::vector<HRESULT> fromFunction;
  onCall_ = [&] {
    if (calls_.size() != 1) return;
    External().HoldProgress(true);
    fromFunction.push_back(Extract());
    fromFunction.push_back(Extract());
  };
  ASSERT_EQ(Extract(), S_OK);
  ASSERT_TRUE(WaitForCallback());
  EXPECT_EQ(fromFunction, (std::vector<HRESULT>{S_OK, HRESULT_FROM_WIN32(ERROR_BUSY)}));
  // The second extraction's worker has begun and is held at its first
  // progress report; the first's is gone.
  ASSERT_TRUE(WaitForLogLines("ExtractThreadFunc", 2, 30s));
  EXPECT_EQ(OurThreadCount(1, "stub-worker"), 1);
  EXPECT_EQ(Extract(), HRESULT_FROM_WIN32(ERROR_BUSY));
  External().HoldProgress(false);
  ASSERT_TRUE(WaitForCallbacks(2));
  EXPECT_EQ(calls_[1].code, 0);
  External().WaitForWorkers();
  EXPECT_EQ(calls_.size(), 2u);
  EXPECT_EQ(LogMessages("ExtractThreadFunc").size(), 2u);
  EXPECT_EQ(LogLines("ERROR] QKExtractPackage: refused, an extraction is already running").size(), 2u);
}

// --- Install --------------------------------------------------------------

// A real setup program in a package the download verified, run by the root
// side (started directly since the test runs as root): it is handed the
// composed command line in the root side's folder, and records a version
// where the product's setup records it.
TEST_F(ProductObjectTest, InstallRunsTheUnpackedSetupAndRecordsWhatItDid) {
  ASSERT_EQ(geteuid(), 0u) << "as another account the setup starts through pkexec (the setup runner's tests)";
  const std::string store = scratch_ / "keys";
  const ScopedEnv storeRoot("STUB_KEY_STORE_DIR", store.c_str());
  const std::string versionFolder = store + "/Software/Installed/" + product::EditionProductCode(false);
  struct Case {
    std::string label;
    int status;
    std::int32_t result;
    std::string version, installProgress;
    std::int32_t wrapperError, msiError;
  };
  const Case cases[] = {
      {"completed", 0, 0, "3.2.1045", "100", 9, 9},
      {"failed", 67, 3, "", "0", 2, 3},
  };
  context_->passthroughParameters = "/S";
  // A reporter without a service: it keeps the list and sends nothing.
  analytics::Analytics reporter(context_.get(), log_.get(), "");
  analytics_ = &reporter;
  std::vector<std::string> logFiles;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    calls_.clear();
    context_->wrapperError = context_->msiError = 9;
    context_->productVersion = "before";
    context_->SetProperty("installProgress", "0");
    const std::string record = scratch_ / ("record-" + c.label);
    const std::string staging = scratch_ / ("staging-" + c.label);
    WriteSetupScript(staging + "/bin", record, c.status,
                     "mkdir -p '" + versionFolder + "' && printf 3.2.1045 > '" + versionFolder +
                         "/VersionString'\nprintf 'setup log' > \"$5\"\nexit " + std::to_string(c.status) + "\n");
    External().UseVerifiedPackage(staging, External().EditionFolder() + "package.zip");
    ASSERT_EQ(Install("LAUNCHONEXIT=\\Maker\\Installer\\$GUID$\\LaunchOnExit X=1"), S_OK);
    const auto call = WaitForCallback();
    ASSERT_TRUE(call);
    EXPECT_EQ(call->code, c.result);
    EXPECT_EQ(context_->wrapperError, c.wrapperError);
    EXPECT_EQ(context_->msiError, c.msiError);
    EXPECT_EQ(context_->productVersion, c.result == 0 ? c.version : "before");
    EXPECT_EQ(Property("installProgress"), c.installProgress);
    EXPECT_EQ(External().LaunchOnExitKey(), "\\Maker\\Installer\\" + External().RunGuid() + "\\LaunchOnExit");

    // setup ran from the root side's folder, not from anything of the user's.
    const std::string cwd = ReadLines(record + "/cwd").front();
    EXPECT_TRUE(cwd.starts_with(rootside::RootWorkBase() + "/run-")) << cwd;
    EXPECT_TRUE(cwd.ends_with("/unpacked/bin")) << cwd;
    const auto args = ReadLines(record + "/args");
    ASSERT_EQ(args.size(), 6u);
    EXPECT_EQ(args[1], "/S");
    EXPECT_EQ(args[2], "LAUNCHONEXIT=\\Maker\\Installer\\" + External().RunGuid() + "\\LaunchOnExit");
    EXPECT_EQ(args[3], "X=1");
    EXPECT_EQ(args[4], "/L*v");
    EXPECT_TRUE(args[5].starts_with(cwd.substr(0, cwd.find("/unpacked")) + "/log/log_")) << args[5];
    // The user's copies of the setup's logs lie in the edition's private
    // log folder and go to the error report.
    EXPECT_EQ(ModeOf(Cache() + "/Ostrel3_log"), "700");
    const auto files = reporter.LogFiles();
    ASSERT_EQ(files.size(), logFiles.size() + 2);
    EXPECT_TRUE(std::regex_match(files[logFiles.size()], std::regex(Cache() + "/Ostrel3_log/log_\\d{14}\\.txt")))
        << files[logFiles.size()];
    EXPECT_EQ(files[logFiles.size() + 1], files[logFiles.size()] + ".log.txt.xml");
    EXPECT_EQ(ReadTextFile(files[logFiles.size()]), "setup log");
    logFiles = files;
    std::filesystem::remove_all(versionFolder);
  }
  External().WaitForWorkers();
  external_->Release();
  external_ = nullptr;
}

// startRegApps reads and removes the run's key that the install named.
TEST_F(ProductObjectTest, StartRegAppsTakesTheRunsKeyOfTheInstall) {
  ASSERT_EQ(geteuid(), 0u) << "only root may delete a key of the machine's store";
  const std::string store = scratch_ / "keys";
  const ScopedEnv storeRoot("STUB_KEY_STORE_DIR", store.c_str());
  const std::string runKey = store + "/Software/Maker/Installer/" + External().RunGuid();
  WriteSetupScript(scratch_ / "staging", scratch_ / "record", 0,
                   "mkdir -p '" + runKey + "/LaunchOnExit' && printf x > '" + runKey + "/LaunchOnExit/other'\n");
  External().UseVerifiedPackage(scratch_ / "staging", External().EditionFolder() + "package.zip");
  ASSERT_EQ(Install("LAUNCHONEXIT=\\Maker\\Installer\\$GUID$\\LaunchOnExit"), S_OK);
  const auto call = WaitForCallback();
  ASSERT_TRUE(call);
  ASSERT_EQ(call->code, 0);
  ASSERT_TRUE(std::filesystem::exists(runKey + "/LaunchOnExit/other"));
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  EXPECT_EQ(External().Invoke(kStartRegAppsId, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr), S_OK);
  EXPECT_FALSE(std::filesystem::exists(runKey));
  EXPECT_TRUE(std::filesystem::exists(store + "/Software/Maker/Installer"));
  EXPECT_EQ(LogMessages("QKStartRegApps"), std::vector<std::string>{"QKStartRegApps"});
}

}  // namespace
}  // namespace product_tests
