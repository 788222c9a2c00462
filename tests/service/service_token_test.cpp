// The installer's download engine (RunSimpleDownload, compiled here with
// the token endpoint on port 80 of loopback, where this process's own
// network namespace gives it the service) fetching a package from nginx
// configured by tools/nginx/package-server-tokens.conf: with URLs the
// service signed it downloads and verifies the package; without a
// signature nginx answers 403 and with one whose time has passed 410, and
// the engine ends with the result the installer maps for its page.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "downloader/download_api.h"
#include "downloader/package_fixture.h"
#include "downloader/run_simple_download.h"
#include "downloader/task_model.h"
#include "downloader/tokenized_url.h"
#include "raw_http.h"
#include "service_process.h"
#include "support/network_namespace.h"
#include "support/nginx_process.h"
#include "support/scratch_folder.h"

namespace service_testing {
namespace {

using engine_testing::MetaFileOf;
using testing_support::ReadTextFile;
using testing_support::ScratchFolder;
using testing_support::WriteTextFile;

auto* const kNamespace = testing::AddGlobalTestEnvironment(new testing_support::OwnNetworkNamespace);

constexpr char kSecret[] = "t0ken-Secret_shared.with~nginx";

class SilentApi : public downloader::DownloadApi {
 public:
  logging::FileLogger* GetLogger() override { return nullptr; }
  void SetDownloadTotal(std::int32_t) override {}
  void SetDownloadCurrent(std::int32_t) override {}
};

// nginx with the signed-URL configuration over a folder holding one package
// and its meta file. `metaRate` (bytes a second, 0: none) slows the meta
// file's answer, which the engine fetches before the package.
class SignedPackageServer {
 public:
  explicit SignedPackageServer(int metaRate = 0) : port_(testing_support::FreeLoopbackPort()) {
    // nginx's workers run as nobody and must read the packages.
    chmod(root_.path().c_str(), 0755);
    package_ = engine_testing::RandomBytes(2 * engine_testing::kMiB + 33, 7);
    WriteTextFile(root_ / "p.bin", package_);
    WriteTextFile(root_ / "p.bin.meta", MetaFileOf(package_));
    chmod((root_ / "p.bin").c_str(), 0644);
    chmod((root_ / "p.bin.meta").c_str(), 0644);
    std::string config = ReadTextFile(NGINX_TOKENS_CONF);
    testing_support::ReplaceAll(config, "@ROOT@", root_.path());
    testing_support::ReplaceAll(config, "@LISTEN@", "127.0.0.1:" + std::to_string(port_));
    testing_support::ReplaceAll(config, "@STATE@", state_.path());
    testing_support::ReplaceAll(config, "@SECRET@", kSecret);
    if (metaRate > 0)
      testing_support::ReplaceAll(config, "add_header Cache-Control \"no-cache\";",
                                  "add_header Cache-Control \"no-cache\"; limit_rate " + std::to_string(metaRate) + ";");
    WriteTextFile(state_ / "nginx.conf", config);
    nginx_.emplace(state_.path(), state_ / "nginx.conf", state_ / "error.log", std::vector<int>{port_}, "daemon off;");
  }

  std::string Origin() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  const std::string& package() const { return package_; }
  int port() const { return port_; }

 private:
  int port_;
  ScratchFolder root_, state_;
  std::string package_;
  std::optional<testing_support::NginxProcess> nginx_;
};

class TokenService {
 public:
  TokenService(const std::string& origin, int lifetimeSeconds) {
    WriteTextFile(folder_ / "secret", std::string(kSecret) + "\n");
    service_.emplace(std::vector<std::string>{"--db", folder_ / "reports.db", "--listen", "127.0.0.1:80",
                                              "--token-secret-file", folder_ / "secret", "--token-lifetime",
                                              std::to_string(lifetimeSeconds), "--sign-origin", origin});
  }
  ServiceProcess& process() { return *service_; }

 private:
  ScratchFolder folder_;
  std::optional<ServiceProcess> service_;
};

com::HRESULT Download(const std::string& url, const std::string& target, std::string& log) {
  auto logger = engine_testing::Make<engine_testing::RecordingLogger>();
  SilentApi api;
  const com::HRESULT result = downloader::RunSimpleDownload(url, target, &api, logger.Get(), std::nullopt);
  log = logger->Dump();
  return result;
}

TEST(SignedPackageUrls, TheEngineDownloadsWithTheServicesTokensAndIsRefusedWithoutOrAfterThem) {
  ASSERT_EQ(downloader::TokenServiceEndpoint(), "http://127.0.0.1/v1/token");
  ScratchFolder local;
  std::string log;
  {
    SCOPED_TRACE("signed by the service");
    SignedPackageServer nginx;
    TokenService service(nginx.Origin(), 3600);
    EXPECT_EQ(Download(nginx.Origin() + "p.bin", local / "signed.bin", log), com::S_OK) << log;
    EXPECT_TRUE(ReadTextFile(local / "signed.bin") == nginx.package());
  }
  {
    SCOPED_TRACE("no token service: the URLs as given, unsigned");
    SignedPackageServer nginx;
    EXPECT_EQ(Download(nginx.Origin() + "p.bin", local / "unsigned.bin", log), downloader::kInternetIncorrectFormat)
        << log;
    EXPECT_FALSE(ReadTextFile(local / "unsigned.bin") == nginx.package());
  }
  {
    SCOPED_TRACE("signed for one second, the package asked for after the meta file's slow answer");
    SignedPackageServer nginx(/*metaRate=*/64);
    TokenService service(nginx.Origin(), 1);
    EXPECT_EQ(Download(nginx.Origin() + "p.bin", local / "expired.bin", log), downloader::kHttpGone) << log;
  }
}

// What nginx answers each form of a URL, and what the service refuses to
// sign: another origin, and paths whose bytes nginx's $uri would change.
TEST(SignedPackageUrls, NginxRefusesUnsignedAndForgedUrlsAndTheServiceSignsOnlyItsOriginsPlainPaths) {
  SignedPackageServer nginx;
  TokenService service(nginx.Origin(), 3600);
  const auto exchange = [&](const std::string& url) {
    return SendRaw(80, RequestWithBody("POST", "/v1/token", "", url));
  };
  const RawAnswer signedAnswer = exchange(nginx.Origin() + "p.bin");
  ASSERT_EQ(signedAnswer.status, 200) << signedAnswer.body;
  const std::string signedUrl = downloader::ExtractTokenizedUrl(signedAnswer.body);
  ASSERT_EQ(signedUrl.rfind(nginx.Origin() + "p.bin?md5=", 0), 0u) << signedAnswer.body;
  const std::string target = signedUrl.substr(nginx.Origin().size() - 1);
  const auto get = [&](const std::string& path) {
    return SendRaw(nginx.port(), "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n").status;
  };
  EXPECT_EQ(get(target), 200);
  EXPECT_EQ(get("/p.bin"), 403);
  std::string forged = target;
  forged[forged.find("md5=") + 4] ^= 1;
  EXPECT_EQ(get(forged), 403);
  // Another file under the same signature.
  EXPECT_EQ(get("/p.bin.meta" + target.substr(target.find('?'))), 403);
  EXPECT_EQ(get("/p.bin?md5=AAAAAAAAAAAAAAAAAAAAAA&expires=1"), 403);

  const std::string origin = nginx.Origin();
  const std::pair<std::string, int> refused[] = {
      {"https://elsewhere.example/p.bin", 400},
      {origin + "a/../p.bin", 400},
      {origin + "p%2ebin", 400},
      {origin + "p.bin?x=1", 400},
      {origin + std::string("p\xC3.bin"), 400},
  };
  for (const auto& [url, status] : refused) {
    const RawAnswer answer = exchange(url);
    EXPECT_EQ(answer.status, status) << url << ": " << answer.body;
    EXPECT_EQ(answer.body.find("tokenizedUrl"), std::string::npos);
  }
  // The secret is never in the log.
  EXPECT_EQ(service.process().Log().find(kSecret), std::string::npos);
}

}  // namespace
}  // namespace service_testing
