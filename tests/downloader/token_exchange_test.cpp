// RunSimpleDownload as a build with a token service runs it: this program
// compiles the exchange with an endpoint on port 80 of loopback, where its
// own network namespace gives a stubserver that answers the tokens and
// serves the files. The origin's host resolves nowhere, and each answer
// names a path of its own, so the download can only have come from the
// answers, each used for its own file. An https package comes from nginx
// over TLS on loopback, with a certificate this process alone trusts.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "com/com_ptr.h"
#include "downloader/download_api.h"
#include "downloader/run_simple_download.h"
#include "downloader/tokenized_url.h"
#include "package_fixture.h"
#include "publisher_signer.h"
#include "support/network_namespace.h"
#include "support/scratch_folder.h"
#include "support/stub_server_process.h"
#include "support/tls_loopback.h"

namespace {

using namespace engine_testing;
using testing_support::ReadTextFile;
using testing_support::ScratchFolder;
using testing_support::StubServerOptions;
using testing_support::StubServerProcess;
using testing_support::WriteTextFile;

constexpr char kProduct[] = "{B82595A4-F27E-4B48-BD75-5242C88F2C5D}";

auto* const kNamespace = testing::AddGlobalTestEnvironment(new testing_support::OwnNetworkNamespace);

// Made before any test starts a thread, so that the engine's threads trust
// the certificate too.
testing_support::TrustedTestCertificate* certificate = nullptr;
class TrustEnvironment : public testing::Environment {
 public:
  void SetUp() override { certificate = new testing_support::TrustedTestCertificate(); }
  void TearDown() override {
    delete certificate;
    certificate = nullptr;
  }
};
auto* const kTrust = testing::AddGlobalTestEnvironment(new TrustEnvironment);

class SilentApi : public downloader::DownloadApi {
 public:
  logging::FileLogger* GetLogger() override { return nullptr; }
  void SetDownloadTotal(std::int32_t) override {}
  void SetDownloadCurrent(std::int32_t) override {}
};

TEST(RunSimpleDownloadTokens, ThePackageAndMetaUrlsAreExchangedEachForItsOwnFile) {
  ASSERT_EQ(downloader::TokenServiceEndpoint(), "http://127.0.0.1/v1/token");
  ScratchFolder root, reports, local;
  const PublisherSigner signer;
  struct Case {
    const char* name;
    bool signedMeta;
  };
  const Case cases[] = {{"plain", false}, {"signed", true}};
  StubServerOptions options;
  options.root = root.path();
  options.reports = reports.path();
  options.extraArguments = {"--port", "80"};
  for (const Case& c : cases) {
    const std::string origin = std::string("http://origin.test/") + c.name + ".bin";
    const std::string package = RandomBytes(2 * kMiB + 17, c.signedMeta ? 2 : 1);
    const std::string meta = MetaFileOf(package);
    const std::string folder = root / c.name;
    std::filesystem::create_directories(folder);
    WriteTextFile(folder + "/p", package);
    WriteTextFile(folder + "/m", meta);
    options.tokens.push_back({origin, std::string("http://127.0.0.1/") + c.name + "/p?token=package"});
    options.tokens.push_back({origin + ".meta", std::string("http://127.0.0.1/") + c.name + "/m?token=meta"});
    if (c.signedMeta) {
      WriteTextFile(folder + "/s",
                    signer.SignStatement({kProduct, std::string(c.name) + ".bin", "1.0", OpensslSha256(meta),
                                          OpensslSha256(package), "2099-01-01T00:00:00Z"}));
      options.tokens.push_back({origin + ".meta.sig", std::string("http://127.0.0.1/") + c.name + "/s?token=sig"});
    }
  }
  StubServerProcess server(options);
  auto logger = Make<RecordingLogger>();
  SilentApi api;
  int tokenRequests = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string origin = std::string("http://origin.test/") + c.name + ".bin";
    const std::string target = local / (std::string(c.name) + ".bin");
    // The file name is the origin's, not the tokenized URL's.
    std::optional<downloader::PackageTrust> trust;
    if (c.signedMeta) trust = downloader::PackageTrust{signer.key(), {kProduct, std::string(c.name) + ".bin", ""}};
    EXPECT_EQ(downloader::RunSimpleDownload(origin, target, &api, logger.Get(), trust), 0) << logger->Dump();
    EXPECT_TRUE(ReadTextFile(target) == ReadTextFile(root / (std::string(c.name) + "/p")));

    // The service was asked for the package's URL, then for the meta file's
    // (the package's with ".meta", made before either exchange), then, with
    // a key, for the signature's.
    std::vector<std::string> asked;
    const int exchanges = c.signedMeta ? 3 : 2;
    for (int k = 1; k <= exchanges; ++k) {
      char name[32];
      std::snprintf(name, sizeof name, "%04d-token.body", tokenRequests + k);
      asked.push_back(ReadTextFile(reports / name));
    }
    tokenRequests += exchanges;
    std::vector<std::string> expectedAsked = {origin, origin + ".meta"};
    if (c.signedMeta) expectedAsked.push_back(origin + ".meta.sig");
    EXPECT_EQ(asked, expectedAsked);
  }
  // Each file came from the address the service gave for it, once.
  std::vector<std::string> fetched;
  for (const auto& request : server.ServedRequests())
    if (request.method == "GET") fetched.push_back(request.target);
  const std::vector<std::string> expectedFetched = {"/plain/m?token=meta", "/plain/p?token=package",
                                                    "/signed/m?token=meta", "/signed/s?token=sig",
                                                    "/signed/p?token=package"};
  EXPECT_EQ(fetched, expectedFetched);
}

// The page names an https package; the token service (reached over plain
// http, or spoofed by whoever is on that path) answers with plain URLs to a
// package of its choosing. Those answers are not used: the package comes
// from the https URL as given. https answers are still used.
TEST(RunSimpleDownloadTokens, AnHttpsPackageIsNeverFetchedFromAPlainAnswer) {
  ScratchFolder origin, cdn, plain, local;
  const std::string genuine = RandomBytes(2 * kMiB + 5, 11);
  const std::string tokenized = RandomBytes(kMiB + 9, 12);
  const std::string planted = RandomBytes(2 * kMiB + 5, 13);
  WriteTextFile(origin / "a.bin", genuine);
  WriteTextFile(origin / "a.bin.meta", MetaFileOf(genuine));
  WriteTextFile(cdn / "b.bin", tokenized);
  WriteTextFile(cdn / "b.bin.meta", MetaFileOf(tokenized));
  std::filesystem::create_directories(plain / "planted");
  WriteTextFile(plain / "planted/p", planted);
  WriteTextFile(plain / "planted/m", MetaFileOf(planted));
  const testing_support::NginxLoopback nginx(
      *certificate,
      "    location /origin/ { alias " + origin.path() + "/; }\n    location /cdn/ { alias " + cdn.path() + "/; }\n");
  const std::string httpsPackage = nginx.HttpsUrl("/origin/a.bin");
  // Not on the origin: only the https answers can bring it.
  const std::string httpsTokenized = nginx.HttpsUrl("/origin/b.bin");

  StubServerOptions options;
  options.root = plain.path();
  options.extraArguments = {"--port", "80"};
  options.tokens = {
      {httpsPackage, "http://127.0.0.1/planted/p?token=package"},
      {httpsPackage + ".meta", "http://127.0.0.1/planted/m?token=meta"},
      {httpsTokenized, nginx.HttpsUrl("/cdn/b.bin?token=package")},
      {httpsTokenized + ".meta", nginx.HttpsUrl("/cdn/b.bin.meta?token=meta")},
  };
  StubServerProcess server(options);
  struct Case {
    const char* name;
    std::string url;
    const std::string& expected;
  };
  const Case cases[] = {
      {"plain answers: the URL as given", httpsPackage, genuine},
      {"https answers: used", httpsTokenized, tokenized},
  };
  auto logger = Make<RecordingLogger>();
  SilentApi api;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = local / "package.bin";
    std::filesystem::remove(target);
    EXPECT_EQ(downloader::RunSimpleDownload(c.url, target, &api, logger.Get(), std::nullopt,
                                            downloader::kEngineTransferSettings),
              0)
        << logger->Dump();
    EXPECT_TRUE(ReadTextFile(target) == c.expected);
  }
  // The service was asked about each URL, and the plain peer served nothing.
  std::vector<std::string> served;
  for (const auto& request : server.ServedRequests()) served.push_back(request.method + " " + request.target);
  EXPECT_EQ(served, std::vector<std::string>(4, "POST /v1/token"));
}

}  // namespace
